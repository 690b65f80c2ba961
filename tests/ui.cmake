# test_ui also carries the FLTK backend: its tests that need a display skip
# without one, and run under a virtual X server (24-bit, so colours are exact).
if(TARGET lumo_ui_fltk)
  target_link_libraries(test_ui PRIVATE lumo_ui_fltk)
  target_compile_definitions(test_ui PRIVATE LUMO_UI_FLTK=1)
  find_program(XVFB_RUN xvfb-run)
  if(XVFB_RUN)
    add_test(NAME ui_fltk_under_xvfb
      COMMAND ${XVFB_RUN} -a -s "-screen 0 1024x768x24" $<TARGET_FILE:test_ui> --gtest_filter=Fltk*)
    set_tests_properties(ui_fltk_under_xvfb PROPERTIES TIMEOUT 120)
  endif()
endif()
