# test_output_stage checks the host's output stage on its own.
target_link_libraries(test_output_stage PRIVATE lumo_output_stage)
