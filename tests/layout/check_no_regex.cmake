# Fails when shipped code uses the standard library's regular expressions.
# libstdc++ matches them recursively, a few frames per character, so a few
# tens of kilobytes of outside text (an answer, a stored record, a path)
# overflow the stack: a SIGSEGV, no exception to catch. Readers check their
# forms by hand (app/core/ascii_text.h) instead.
#
#   cmake -DSOURCE_DIR=<tree> [-DFOLDERS=app;runner;tools] -P check_no_regex.cmake
#
# Every .h, .hpp, .cpp and .cc file below the folders counts, except what
# never ships: tests, benchmarks, fakes and test support (*_test.cpp,
# *_benchmark.cpp, *_fake.h/.cpp, *_test_support.h/.cpp).
cmake_minimum_required(VERSION 3.25)

if(NOT SOURCE_DIR)
  message(FATAL_ERROR "usage: cmake -DSOURCE_DIR=<tree> [-DFOLDERS=app;runner;tools] -P check_no_regex.cmake")
endif()
if(NOT FOLDERS)
  set(FOLDERS app runner tools)
endif()

get_filename_component(SOURCE_DIR "${SOURCE_DIR}" ABSOLUTE)
set(uses)
foreach(folder IN LISTS FOLDERS)
  if(NOT IS_DIRECTORY "${SOURCE_DIR}/${folder}")
    continue()
  endif()
  file(GLOB_RECURSE sources RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/${folder}/*.h" "${SOURCE_DIR}/${folder}/*.hpp"
       "${SOURCE_DIR}/${folder}/*.cpp" "${SOURCE_DIR}/${folder}/*.cc")
  list(FILTER sources EXCLUDE REGEX "(_test|_benchmark)\\.cpp$|_fake\\.(h|cpp)$|_test_support\\.(h|cpp)$")
  list(SORT sources)
  foreach(source IN LISTS sources)
    file(STRINGS "${SOURCE_DIR}/${source}" lines REGEX "std::[a-z_]*regex|#[ \t]*include[ \t]*<regex>")
    if(lines)
      list(GET lines 0 first)
      list(APPEND uses "${source}: ${first}")
    endif()
  endforeach()
endforeach()

if(uses)
  list(JOIN uses "\n  " listed)
  message(FATAL_ERROR "regular expressions of the standard library in shipped code (they recurse per character "
                      "and overflow the stack on long input; check the form by hand, app/core/ascii_text.h):\n"
                      "  ${listed}")
endif()
