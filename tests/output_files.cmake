# test_output_files checks output paths and writes WAV files in process, and
# runs lumo against a machine that breaks its output on cue.
target_link_libraries(test_output_files PRIVATE lumo_test_host)
lumo_test_machine(test_output_files nan_machine NanMachine.cpp)
