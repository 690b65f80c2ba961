# Writes OUT, a C++ source holding every patch file given in PATCHES (paths
# joined by "|") by its name, for a pattern's `patch NAME` line: run at
# build time as
#   cmake -DOUT=... -DPATCHES=a.txt|b.txt -P EmbedPatches.cmake
set(entries "")
string(REPLACE "|" ";" PATCHES "${PATCHES}")
list(SORT PATCHES)
foreach(patch IN LISTS PATCHES)
  get_filename_component(stem ${patch} NAME_WE)
  file(READ ${patch} text)
  string(APPEND entries "    {\"${stem}\", R\"lumo_patch(${text})lumo_patch\"},\n")
endforeach()
file(WRITE ${OUT}.tmp "// Written by host/cli/EmbedPatches.cmake from patches/: edit those files, not this one.\n#include \"host/cli/FactoryPatches.h\"\n\nnamespace cli {\nconst FactoryPatch kFactoryPatches[] = {\n${entries}};\nconst size_t kFactoryPatchCount = sizeof(kFactoryPatches) / sizeof(kFactoryPatches[0]);\n} // namespace cli\n")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.tmp)
