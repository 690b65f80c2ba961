# test_model drives lumo.so through dlopen and mixes with its own DSP_Add,
# which must be visible to the plug-in so that it is chosen over
# libpeltadsp.so's.
include(${CMAKE_CURRENT_SOURCE_DIR}/model/library.cmake)
target_link_libraries(test_model PRIVATE lumo_model)
target_link_options(test_model PRIVATE "LINKER:--export-dynamic-symbol=DSP_Add")
# It checks rendered samples, so it runs on each render path too.
lumo_test_rerun(test_model voice_by_voice)
lumo_test_rerun(test_model four_lanes)
