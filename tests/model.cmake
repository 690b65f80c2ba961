# test_model drives lumo.so through dlopen and mixes with its own DSP_Add,
# which must be visible to the plug-in so that it is chosen over
# libpeltadsp.so's.
include(${CMAKE_CURRENT_SOURCE_DIR}/model/library.cmake)
target_link_libraries(${name} PRIVATE lumo_model)
target_link_options(${name} PRIVATE "LINKER:--export-dynamic-symbol=DSP_Add")
