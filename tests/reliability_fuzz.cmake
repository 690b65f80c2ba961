# The fuzz harness, with its checking DSP_Add, replays the kept fuzz inputs.
target_sources(${name} PRIVATE ${PROJECT_SOURCE_DIR}/fuzz/MachineHarness.cpp)
