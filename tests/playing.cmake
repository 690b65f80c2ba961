# test_playing loads the factory patches through the patch-file reader and
# compares the playing options with the independent engine model, on the
# staged path at both widths and with staging forced off.
include(${CMAKE_CURRENT_SOURCE_DIR}/model/library.cmake)
target_link_libraries(test_playing PRIVATE lumo_test_host lumo_model)
lumo_test_rerun(test_playing four_lanes)
lumo_test_rerun(test_playing voice_by_voice)
