# The filter memories are compared with the independent engine model.
include(${CMAKE_CURRENT_SOURCE_DIR}/model/library.cmake)
target_link_libraries(test_staged PRIVATE lumo_model)
# It compares the fused stages with the plain ones at both widths.
lumo_test_rerun(test_staged four_lanes)
