# test_lv2_ui drives the LV2 editor window's logic on the headless backend,
# and, where it is built (FLTK and X11 found), the built lumo_ui.so on an X
# display: under a virtual X server when there is xvfb-run (its window tests
# skip without a display).
target_link_libraries(test_lv2_ui PRIVATE lumo_lv2_ui_core)
if(TARGET lumo_lv2_ui)
  target_link_libraries(test_lv2_ui PRIVATE X11)
  target_compile_definitions(test_lv2_ui PRIVATE LUMO_LV2_UI_BINARY=1)
  add_dependencies(test_lv2_ui lumo_lv2_ui)
  find_program(XVFB_RUN xvfb-run)
  if(XVFB_RUN)
    add_test(NAME lv2_ui_window_under_xvfb
      COMMAND ${XVFB_RUN} -a -s "-screen 0 1024x768x24" $<TARGET_FILE:test_lv2_ui> --gtest_filter=Lv2UiWindow*)
    set_tests_properties(lv2_ui_window_under_xvfb PROPERTIES TIMEOUT 300)
  endif()
endif()
