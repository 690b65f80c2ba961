# test_patch checks each published value law on the model's records too.
include(${CMAKE_CURRENT_SOURCE_DIR}/model/library.cmake)
target_link_libraries(test_patch PRIVATE lumo_model)
