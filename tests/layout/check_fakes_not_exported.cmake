# Lists the classes declared in app/**/*_fake.h and looks for their symbols in
# a library's symbol table (demangled).
#
#   cmake -DAPP_DIR=<app> -DLIBRARY=<file> -DNM=<nm> -DEXPECT=absent|present [-DSTATIC_LIBRARY=ON] -P check_fakes_not_exported.cmake
#
# EXPECT=absent (the shipped libzelvane_app.so, dynamic symbols) fails when any
# fake is there; EXPECT=present (the test-support archive) fails unless every
# fake with a *_fake.cpp is found, which shows the search would see one that
# came back. (A fake defined wholly in its header has symbols only where it is
# used: in the shipped library they would show as well.) A shipped static
# library (STATIC_LIBRARY=ON, the runner's core) has no dynamic symbol table:
# its defined symbols are searched instead.
cmake_minimum_required(VERSION 3.25)

foreach(required APP_DIR LIBRARY NM EXPECT)
  if(NOT ${required})
    message(FATAL_ERROR "${required} is not set")
  endif()
endforeach()

file(GLOB_RECURSE fake_headers "${APP_DIR}/*_fake.h")
set(fakes)
set(compiled_fakes)
foreach(header IN LISTS fake_headers)
  string(REGEX REPLACE "\\.h$" ".cpp" source "${header}")
  file(STRINGS "${header}" declarations REGEX "^class [A-Za-z0-9_]+")
  foreach(line IN LISTS declarations)
    string(REGEX REPLACE "^class ([A-Za-z0-9_]+).*$" "\\1" name "${line}")
    list(APPEND fakes "${name}")
    if(EXISTS "${source}")
      list(APPEND compiled_fakes "${name}")
    endif()
  endforeach()
endforeach()
if(NOT fakes)
  message(FATAL_ERROR "no fake class found under ${APP_DIR}")
endif()

if(EXPECT STREQUAL "absent" AND NOT STATIC_LIBRARY)
  set(nm_flags -D --defined-only -C)
else()
  set(nm_flags --defined-only -C)
endif()
execute_process(COMMAND "${NM}" ${nm_flags} "${LIBRARY}" OUTPUT_VARIABLE symbols RESULT_VARIABLE nm_result ERROR_QUIET)
if(NOT nm_result EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}: ${nm_result}")
endif()

if(EXPECT STREQUAL "present")
  set(fakes ${compiled_fakes})
endif()
set(found)
set(missing)
foreach(fake IN LISTS fakes)
  string(REGEX MATCH "zelvane::${fake}(::|[(<])" hit "${symbols}")
  if(hit)
    list(APPEND found "${fake}")
  else()
    list(APPEND missing "${fake}")
  endif()
endforeach()

if(EXPECT STREQUAL "absent" AND found)
  message(FATAL_ERROR "${LIBRARY} exports test fakes: ${found}")
elseif(EXPECT STREQUAL "present" AND missing)
  message(FATAL_ERROR "${LIBRARY} lacks the fakes ${missing}: the symbol search no longer sees them")
endif()
message(STATUS "fakes (${fakes}) ${EXPECT} in ${LIBRARY}")
