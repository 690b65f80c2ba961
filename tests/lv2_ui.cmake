# test_lv2_ui drives the LV2 editor window's logic on the headless backend.
target_link_libraries(${name} PRIVATE lumo_lv2_ui_core)
