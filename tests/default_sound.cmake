# test_default_sound hosts the LV2 bundle on liblilv besides running lumo.
find_package(PkgConfig REQUIRED)
pkg_check_modules(LILV REQUIRED IMPORTED_TARGET lilv-0)
target_link_libraries(${name} PRIVATE PkgConfig::LILV)
add_dependencies(${name} lumo_lv2)
# The pin holds on every render path: voice by voice, and four lanes where
# the processor would take eight.
add_test(NAME DefaultSound.voice_by_voice COMMAND $<TARGET_FILE:${name}>)
set_tests_properties(DefaultSound.voice_by_voice PROPERTIES ENVIRONMENT LUMO_FORCE_SCALAR=1)
add_test(NAME DefaultSound.four_lanes COMMAND $<TARGET_FILE:${name}>)
set_tests_properties(DefaultSound.four_lanes PROPERTIES ENVIRONMENT LUMO_FORCE_AVX2=1)
