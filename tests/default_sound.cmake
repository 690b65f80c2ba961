# test_default_sound hosts the LV2 bundle on liblilv besides running lumo.
find_package(PkgConfig REQUIRED)
pkg_check_modules(LILV REQUIRED IMPORTED_TARGET lilv-0)
target_link_libraries(test_default_sound PRIVATE PkgConfig::LILV)
add_dependencies(test_default_sound lumo_lv2)
# The pin holds on every render path.
lumo_test_rerun(test_default_sound voice_by_voice)
lumo_test_rerun(test_default_sound four_lanes)
