# The in-process comparison drives the host's own pattern, sequencer, library
# and output-stage code, and the WAV files are read back with libsndfile.
target_link_libraries(${name} PRIVATE lumo_test_host)
# A machine library that cannot make machines, for the error paths of
# --machine, and one a host must not trust, for the refusals of every command.
lumo_test_machine(${name} null_machine NullMachine.cpp)
lumo_test_machine(${name} untrusted_machine UntrustedMachine.cpp)
