# test_machine checks rendered samples, so it runs on each render path.
lumo_test_rerun(test_machine voice_by_voice)
lumo_test_rerun(test_machine four_lanes)
