# test_midi_player drives the MIDI player the LV2 build and the MIDI files share.
target_link_libraries(test_midi_player PRIVATE lumo_midi_player)
