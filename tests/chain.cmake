# The wave resource is data made by resources/make_wave.py: the file in the
# repository must be exactly what the script makes.
if(NOT TEST WaveResource.MatchesItsScript)
  find_package(Python3 COMPONENTS Interpreter REQUIRED)
  add_test(NAME WaveResource.MatchesItsScript
    COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/resources/make_wave.py --check)
endif()
