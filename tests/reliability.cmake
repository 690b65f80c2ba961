# The machine library a host must not trust, for the command-line refusals.
add_library(untrusted_machine MODULE ${CMAKE_CURRENT_SOURCE_DIR}/fixtures/UntrustedMachine.cpp)
set_target_properties(untrusted_machine PROPERTIES PREFIX "" OUTPUT_NAME "untrusted_machine"
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fixtures)
add_dependencies(${name} untrusted_machine)
