# A machine library that cannot make machines, for the error paths of --machine.
if(NOT TARGET null_machine)
  add_library(null_machine MODULE ${CMAKE_CURRENT_SOURCE_DIR}/fixtures/NullMachine.cpp)
  set_target_properties(null_machine PROPERTIES PREFIX "" OUTPUT_NAME "null_machine"
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fixtures)
endif()
add_dependencies(${name} null_machine)

# The in-process comparison drives the host's own pattern, sequencer, library
# and output-stage code, and the WAV files are read back with libsndfile.
find_package(PkgConfig REQUIRED)
pkg_check_modules(SNDFILE REQUIRED IMPORTED_TARGET sndfile)
target_sources(${name} PRIVATE
  ${PROJECT_SOURCE_DIR}/host/cli/Pattern.cpp
  ${PROJECT_SOURCE_DIR}/host/cli/Sequencer.cpp
  ${PROJECT_SOURCE_DIR}/host/cli/WavFile.cpp
  ${PROJECT_SOURCE_DIR}/host/cli/WavSink.cpp
  ${PROJECT_SOURCE_DIR}/host/cli/OutputPath.cpp
  ${PROJECT_SOURCE_DIR}/host/cli/PendingFile.cpp
  ${PROJECT_SOURCE_DIR}/host/cli/RenderJob.cpp
  ${PROJECT_SOURCE_DIR}/host/cli/MachineLibrary.cpp
  ${PROJECT_SOURCE_DIR}/host/cli/DescriptorCheck.cpp
  ${PROJECT_SOURCE_DIR}/host/cli/HostEnvironment.cpp
  ${PROJECT_SOURCE_DIR}/host/cli/MachineHost.cpp
  ${PROJECT_SOURCE_DIR}/host/patch/PatchFile.cpp)
target_link_libraries(${name} PRIVATE lumo_output_stage)
target_link_libraries(${name} PRIVATE PkgConfig::SNDFILE)

# The machine library a host must not trust, for the refusals of every command.
if(NOT TARGET untrusted_machine)
  add_library(untrusted_machine MODULE ${CMAKE_CURRENT_SOURCE_DIR}/fixtures/UntrustedMachine.cpp)
  set_target_properties(untrusted_machine PROPERTIES PREFIX "" OUTPUT_NAME "untrusted_machine"
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fixtures)
endif()
add_dependencies(${name} untrusted_machine)
