# test_playing loads the factory patches through the patch-file reader.
target_link_libraries(${name} PRIVATE lumo_test_host)
