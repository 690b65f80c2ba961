# test_live drives the live stream over the host's own sequencer, and JACK's
# client library directly for the no-server path.
find_package(PkgConfig REQUIRED)
pkg_check_modules(JACK REQUIRED IMPORTED_TARGET jack)
target_sources(test_live PRIVATE
  ${PROJECT_SOURCE_DIR}/host/cli/LiveStream.cpp
  ${PROJECT_SOURCE_DIR}/host/cli/JackOutput.cpp)
target_link_libraries(test_live PRIVATE lumo_test_host PkgConfig::JACK)

# The recorder scripts/test-live.sh uses to capture what lumo plays.
add_executable(lumo-jack-record ${CMAKE_CURRENT_SOURCE_DIR}/live/jack_record.cpp)
target_link_libraries(lumo-jack-record PRIVATE PkgConfig::JACK)
add_dependencies(test_live lumo-jack-record)
