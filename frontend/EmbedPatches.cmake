# Writes OUT, a C++ source holding every patch file given in PATCHES (paths
# joined by "|") by its name, in name order, for a pattern's `patch NAME`
# line and the MIDI player's program changes: run at build time as
#   cmake -DOUT=... -DPATCHES=a.txt|b.txt -P EmbedPatches.cmake
set(entries "")
string(REPLACE "|" ";" PATCHES "${PATCHES}")
list(SORT PATCHES)
foreach(patch IN LISTS PATCHES)
  get_filename_component(stem ${patch} NAME_WE)
  file(READ ${patch} text)
  string(APPEND entries "    {\"${stem}\", R\"lumo_patch(${text})lumo_patch\"},\n")
endforeach()
file(WRITE ${OUT}.tmp "// Written by frontend/EmbedPatches.cmake from patches/: edit those files, not this one.\n#include \"frontend/FactoryPatches.h\"\n\nconst FactoryPatchText kFactoryPatchTexts[] = {\n${entries}};\nconst int kFactoryPatchTextCount = int(sizeof(kFactoryPatchTexts) / sizeof(kFactoryPatchTexts[0]));\n")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.tmp)
