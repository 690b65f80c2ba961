# test_output_files checks output paths and writes WAV files in process, and
# runs lumo against a machine that breaks its output on cue.
target_link_libraries(${name} PRIVATE lumo_test_host)
if(NOT TARGET nan_machine)
  add_library(nan_machine MODULE ${CMAKE_CURRENT_SOURCE_DIR}/fixtures/NanMachine.cpp)
  set_target_properties(nan_machine PROPERTIES PREFIX "" OUTPUT_NAME "nan_machine"
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fixtures)
endif()
add_dependencies(${name} nan_machine)
