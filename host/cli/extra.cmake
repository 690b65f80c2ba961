# Extra link needs of the lumo executable.

# JACK, for `lumo play` and `lumo edit --play`.
find_package(PkgConfig REQUIRED)
pkg_check_modules(JACK REQUIRED IMPORTED_TARGET jack)
target_link_libraries(lumo PRIVATE PkgConfig::JACK)

# libsndfile, for the WAV files of `lumo render`.
pkg_check_modules(SNDFILE REQUIRED IMPORTED_TARGET sndfile)
target_link_libraries(lumo PRIVATE PkgConfig::SNDFILE)

# The built-in demo pattern, embedded byte for byte from cli/demo.txt.
set(LUMO_DEMO_PATTERN ${CMAKE_CURRENT_SOURCE_DIR}/cli/demo.txt)
file(READ ${LUMO_DEMO_PATTERN} demo_hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," demo_bytes "${demo_hex}")
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/DemoPattern.cpp.in
"// Generated from host/cli/demo.txt.\n#include \"host/cli/DemoPattern.h\"\n\nnamespace cli {\nnamespace {\nconst char kDemo[] = {${demo_bytes} 0};\n} // namespace\n\nstd::string DemoPattern() { return std::string(kDemo, sizeof kDemo - 1); }\n} // namespace cli\n")
configure_file(${CMAKE_CURRENT_BINARY_DIR}/DemoPattern.cpp.in ${CMAKE_CURRENT_BINARY_DIR}/DemoPattern.cpp COPYONLY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${LUMO_DEMO_PATTERN})
target_sources(lumo PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/DemoPattern.cpp)
