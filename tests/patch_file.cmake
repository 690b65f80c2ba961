# test_patch_file checks the host's patch files, and reads patches/.
target_sources(${name} PRIVATE ${PROJECT_SOURCE_DIR}/host/patch/PatchFile.cpp)
