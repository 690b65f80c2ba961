# The host boundary's static_asserts also hold for the 32-bit layout of the
# tables: compile the header for a 32-bit target.
if(NOT TEST HostInterface.Layout32)
  add_test(NAME HostInterface.Layout32
    COMMAND ${CMAKE_CXX_COMPILER} -m32 -std=c++17 -Wall -Wextra -Werror -I${PROJECT_SOURCE_DIR}
            -fsyntax-only -x c++ ${CMAKE_CURRENT_SOURCE_DIR}/fixtures/HostInterface32.cpp)
endif()
