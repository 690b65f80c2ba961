# test_lv2 is an LV2 host of its own on liblilv: it loads the built bundle and
# checks it against the engine and its presets against patches/. Its malloc and pthread_mutex_lock count what
# run() does, so they must be visible to every library in the process.
find_package(PkgConfig REQUIRED)
pkg_check_modules(LILV REQUIRED IMPORTED_TARGET lilv-0)
target_link_libraries(${name} PRIVATE PkgConfig::LILV lumo_lv2_core)
# The presets are checked against the patch files they come from.
target_sources(${name} PRIVATE ${PROJECT_SOURCE_DIR}/frontend/PatchFile.cpp)
set_target_properties(${name} PROPERTIES ENABLE_EXPORTS ON)
add_dependencies(${name} lumo_lv2)
