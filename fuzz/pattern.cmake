# The pattern parser of `lumo render`, compiled straight into its fuzz target.
add_executable(pattern_fuzzer pattern_fuzzer.cpp PatternHarness.cpp ${LUMO_ROOT}/host/cli/Pattern.cpp)
target_link_options(pattern_fuzzer PRIVATE -fsanitize=fuzzer ${SAN})
