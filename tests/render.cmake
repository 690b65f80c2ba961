# test_render drives the host's own pattern, sequencer and WAV code, and reads WAV files back.
target_link_libraries(test_render PRIVATE lumo_test_host)
target_sources(test_render PRIVATE ${PROJECT_SOURCE_DIR}/frontend/MidiMessage.cpp) # the LV2 build's MIDI keys, to compare note names with
# It checks rendered samples, so it runs on each render path too.
lumo_test_rerun(test_render voice_by_voice)
lumo_test_rerun(test_render four_lanes)
