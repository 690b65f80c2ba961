# test_voice checks rendered samples, so it runs on each render path.
lumo_test_rerun(test_voice voice_by_voice)
