# test_render drives the host's own pattern, sequencer and WAV code, and reads WAV files back.
target_link_libraries(${name} PRIVATE lumo_test_host)
target_sources(${name} PRIVATE ${PROJECT_SOURCE_DIR}/lv2/MidiMessage.cpp) # the LV2 build's MIDI keys, to compare note names with
