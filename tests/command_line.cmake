# A machine library that cannot make machines, for the error paths of --machine.
if(NOT TARGET null_machine)
  add_library(null_machine MODULE ${CMAKE_CURRENT_SOURCE_DIR}/fixtures/NullMachine.cpp)
  set_target_properties(null_machine PROPERTIES PREFIX "" OUTPUT_NAME "null_machine"
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fixtures)
endif()
add_dependencies(${name} null_machine)

# The in-process comparison drives the host's own pattern, sequencer, library
# and output-stage code, and the WAV files are read back with libsndfile.
target_link_libraries(${name} PRIVATE lumo_test_host)

# The machine library a host must not trust, for the refusals of every command.
if(NOT TARGET untrusted_machine)
  add_library(untrusted_machine MODULE ${CMAKE_CURRENT_SOURCE_DIR}/fixtures/UntrustedMachine.cpp)
  set_target_properties(untrusted_machine PROPERTIES PREFIX "" OUTPUT_NAME "untrusted_machine"
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fixtures)
endif()
add_dependencies(${name} untrusted_machine)
