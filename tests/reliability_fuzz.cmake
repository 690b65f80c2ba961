# The fuzz harnesses (the machine one with its checking DSP_Add, the
# pattern parser's with the parser itself and the MIDI file reader's) replay
# the kept fuzz inputs.
target_sources(test_reliability_fuzz PRIVATE
  ${PROJECT_SOURCE_DIR}/fuzz/MachineHarness.cpp
  ${PROJECT_SOURCE_DIR}/fuzz/PatternHarness.cpp
  ${PROJECT_SOURCE_DIR}/fuzz/MidiFileHarness.cpp)
target_link_libraries(test_reliability_fuzz PRIVATE lumo_test_host)
