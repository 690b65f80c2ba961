# The suites that check rendered samples run a second time with the machine
# forced onto the voice-by-voice path, so that both render paths are tested
# on every run (the default is the staged one wherever the CPU has AVX2).
foreach(suite test_command_line test_machine test_model test_render test_voice)
  add_test(NAME ${suite}.voice_by_voice COMMAND $<TARGET_FILE:${suite}>)
  set_tests_properties(${suite}.voice_by_voice PROPERTIES ENVIRONMENT LUMO_FORCE_SCALAR=1 TIMEOUT 600)
endforeach()
# The filter memories are compared with the independent engine model.
include(${CMAKE_CURRENT_SOURCE_DIR}/model/library.cmake)
target_link_libraries(${name} PRIVATE lumo_model)
# Where the processor has AVX-512 the staged path takes eight lanes to a
# register in its fused stages; the suites that compare the paths run once
# more with four, as on a processor with AVX2 alone.
foreach(suite test_machine test_model test_render test_staged)
  add_test(NAME ${suite}.four_lanes COMMAND $<TARGET_FILE:${suite}>)
  set_tests_properties(${suite}.four_lanes PROPERTIES ENVIRONMENT LUMO_FORCE_AVX2=1 TIMEOUT 600)
endforeach()
