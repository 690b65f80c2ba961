# test_lv2 is an LV2 host of its own on liblilv: it loads the built bundle and
# checks it against the engine and its presets against patches/. Its malloc and pthread_mutex_lock count what
# run() does, so they must be visible to every library in the process.
find_package(PkgConfig REQUIRED)
pkg_check_modules(LILV REQUIRED IMPORTED_TARGET lilv-0)
target_link_libraries(test_lv2 PRIVATE PkgConfig::LILV lumo_lv2_core)
# The presets are checked against the patch files they come from.
target_sources(test_lv2 PRIVATE ${PROJECT_SOURCE_DIR}/frontend/PatchFile.cpp)
set_target_properties(test_lv2 PROPERTIES ENABLE_EXPORTS ON)
add_dependencies(test_lv2 lumo_lv2)
target_link_libraries(test_lv2 PRIVATE lumo_test_host) # the MIDI file reader and sequencer

# The bundle as installed (into a scratch DESTDIR): its binary names no folder
# to look for libraries in, least of all the build's, where anyone could plant
# a library it needs.
add_test(NAME lv2_installed_binary_has_no_runpath
  COMMAND sh -c "d=$(mktemp -d) && trap 'rm -rf \"$d\"' EXIT && DESTDIR=\"$d\" '${CMAKE_COMMAND}' --install '${CMAKE_BINARY_DIR}' --component lv2 >/dev/null && for so in $(find \"$d\" -name lumo_lv2.so -o -name lumo_ui.so); do ! readelf -d \"$so\" | grep -E 'RUNPATH|RPATH' || exit 1; done && test -n \"$(find \"$d\" -name lumo_lv2.so)\"")
