# A machine library that cannot make machines, for lumo info's error path.
if(NOT TARGET null_machine)
  add_library(null_machine MODULE ${CMAKE_CURRENT_SOURCE_DIR}/fixtures/NullMachine.cpp)
  set_target_properties(null_machine PROPERTIES PREFIX "" OUTPUT_NAME "null_machine"
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fixtures)
endif()
add_dependencies(${name} null_machine)
