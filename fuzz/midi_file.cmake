# The MIDI file reader of `lumo render`, compiled straight into its fuzz target.
add_executable(midi_file_fuzzer midi_file_fuzzer.cpp MidiFileHarness.cpp ${LUMO_ROOT}/host/cli/MidiFile.cpp)
target_link_options(midi_file_fuzzer PRIVATE -fsanitize=fuzzer ${SAN})
