# The full voice is compared with the independent engine model, on the plain
# path and on the staged path at both widths (and with staging forced off).
include(${CMAKE_CURRENT_SOURCE_DIR}/model/library.cmake)
target_link_libraries(test_full_voice PRIVATE lumo_model lumo_midi_player)
lumo_test_rerun(test_full_voice four_lanes)
lumo_test_rerun(test_full_voice voice_by_voice)
