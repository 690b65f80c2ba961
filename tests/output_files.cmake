# test_output_files checks output paths and writes WAV files in process, and
# runs lumo against a machine that breaks its output on cue.
target_link_libraries(${name} PRIVATE lumo_test_host)
lumo_test_machine(${name} nan_machine NanMachine.cpp)
