# The independent engine model as a library, for any test that wants to
# compare the plug-in with it: include this file, then link lumo_model.
if(NOT TARGET lumo_model)
  add_library(lumo_model STATIC
    ${CMAKE_CURRENT_LIST_DIR}/EngineModel.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Scenario.cpp)
  target_include_directories(lumo_model PUBLIC ${PROJECT_SOURCE_DIR})
endif()
