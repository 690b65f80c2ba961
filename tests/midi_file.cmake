# test_midi_file drives the host's MIDI file reader and sequencer in process,
# on the MIDI player the LV2 build runs, and runs lumo on small files.
target_link_libraries(test_midi_file PRIVATE lumo_test_host)
