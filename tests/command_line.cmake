# The in-process comparison drives the host's own pattern, sequencer, library
# and output-stage code, and the WAV files are read back with libsndfile.
target_link_libraries(test_command_line PRIVATE lumo_test_host)
# A machine library that cannot make machines, for the error paths of
# --machine, and one a host must not trust, for the refusals of every command.
lumo_test_machine(test_command_line null_machine NullMachine.cpp)
lumo_test_machine(test_command_line untrusted_machine UntrustedMachine.cpp)
# It checks rendered samples, so it runs on each render path too.
lumo_test_rerun(test_command_line voice_by_voice)
# Libraries that attack the host that loads them.
lumo_test_machine(test_command_line hostile_machine HostileMachine.cpp)
lumo_test_machine(test_command_line data_entry_machine DataEntryMachine.cpp)
