# test_render drives the host's own pattern, sequencer and WAV code, and reads WAV files back.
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
  ${PROJECT_SOURCE_DIR}/lv2/MidiMessage.cpp) # the LV2 build's MIDI keys, to compare note names with
target_link_libraries(${name} PRIVATE PkgConfig::SNDFILE)
target_link_libraries(${name} PRIVATE lumo_output_stage)
target_sources(${name} PRIVATE ${PROJECT_SOURCE_DIR}/host/patch/PatchFile.cpp)
