# test_editor reads the edited patch back through the patch-file code.
target_link_libraries(test_editor PRIVATE lumo_test_host)
# The editor's end-to-end test: lumo edit in a window on a virtual X server,
# driven with xdotool (Debian xvfb, xdotool, imagemagick).
add_test(NAME edit_e2e COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/e2e/edit_e2e.sh ${CMAKE_BINARY_DIR})
set_tests_properties(edit_e2e PROPERTIES TIMEOUT 300)
