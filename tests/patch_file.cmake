# test_patch_file checks the host's patch files, and reads patches/.
target_link_libraries(test_patch_file PRIVATE lumo_test_host)
