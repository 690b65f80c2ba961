# test_output_stage checks the host's output stage on its own.
target_link_libraries(${name} PRIVATE lumo_output_stage)
