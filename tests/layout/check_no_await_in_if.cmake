# Fails when C++ code awaits inside the expression that an `if` tests.
# g++ 12 miscompiles `if (co_await task())`, `if (!co_await task())` and any
# other condition expression holding a co_await: once the awaited task
# really suspends (a store that answers later, a timer, a reply), the
# awaiting coroutine's frame is gone when the task resumes it, and the
# program crashes (a SIGSEGV in coroutine_handle::resume). Await into a named
# local first and test that. A declaration as the condition
# (`if (std::optional<T> found = co_await read())`) is compiled soundly and
# passes, as do `while` conditions and `if (init; condition)`.
#
#   cmake -DSOURCE_DIR=<tree> [-DFOLDERS=app;runner;tools;tests] -P check_no_await_in_if.cmake
#
# Every .h, .hpp, .cpp and .cc file below the folders counts, tests included:
# a test's coroutine crashes the same way.
cmake_minimum_required(VERSION 3.25)

if(NOT SOURCE_DIR)
  message(FATAL_ERROR "usage: cmake -DSOURCE_DIR=<tree> [-DFOLDERS=app;runner;tools;tests] -P check_no_await_in_if.cmake")
endif()
if(NOT FOLDERS)
  set(FOLDERS app runner tools tests)
endif()

# `if (`, then what stands before the co_await inside the condition: anything
# but parentheses, semicolons and braces, or parenthesised groups of that
# (two levels deep), so the match never leaves the condition.
set(plain "[^();{}]")
set(group "\\((${plain}|\\(${plain}*\\))*\\)")
set(condition_await "(^|[^A-Za-z0-9_])if \\((${plain}|${group})*co_await")
# A declaration as the condition: a type, a name and " = " before the co_await.
set(declaration "if \\([A-Za-z_][A-Za-z0-9_:<>, ]* [&*]?[A-Za-z_][A-Za-z0-9_]* = co_await$")

get_filename_component(SOURCE_DIR "${SOURCE_DIR}" ABSOLUTE)
set(uses)
foreach(folder IN LISTS FOLDERS)
  if(NOT IS_DIRECTORY "${SOURCE_DIR}/${folder}")
    continue()
  endif()
  file(GLOB_RECURSE sources RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/${folder}/*.h" "${SOURCE_DIR}/${folder}/*.hpp"
       "${SOURCE_DIR}/${folder}/*.cpp" "${SOURCE_DIR}/${folder}/*.cc")
  list(FILTER sources EXCLUDE REGEX "(^|/)testdata/")
  list(SORT sources)
  foreach(source IN LISTS sources)
    file(READ "${SOURCE_DIR}/${source}" content)
    string(FIND "${content}" "co_await" any)
    if(any EQUAL -1)
      continue()
    endif()
    string(REGEX MATCHALL "${condition_await}" found "${content}")
    foreach(match IN LISTS found)
      string(REGEX REPLACE "^[^i]*if" "if" match "${match}")
      string(REGEX REPLACE "[ \t\r\n]+" " " match "${match}")
      if(NOT match MATCHES "${declaration}")
        list(APPEND uses "${source}: ${match}")
      endif()
    endforeach()
  endforeach()
endforeach()

if(uses)
  list(JOIN uses "\n  " listed)
  message(FATAL_ERROR "co_await inside an if's condition (g++ 12 resumes a destroyed coroutine frame once the "
                      "awaited task suspends; await into a named local first):\n  ${listed}")
endif()
