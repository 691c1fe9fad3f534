# Fails when a folder holds more files than the limit (its own files; those of
# its subfolders count for the subfolders).
#
#   cmake -DROOT_DIR=<tree> -DMAX_FILES=<n> -P check_folder_sizes.cmake
#
# In a git work tree the files are the tracked ones, so build folders and
# other generated files never count; elsewhere (the test's small trees, a tree
# unpacked from an archive) every file counts but those of build*/ and .git/.
cmake_minimum_required(VERSION 3.25)

if(NOT ROOT_DIR OR NOT MAX_FILES)
  message(FATAL_ERROR "usage: cmake -DROOT_DIR=<tree> -DMAX_FILES=<n> -P check_folder_sizes.cmake")
endif()
get_filename_component(ROOT_DIR "${ROOT_DIR}" ABSOLUTE)

set(files)
find_program(GIT git)
if(GIT)
  execute_process(COMMAND "${GIT}" -C "${ROOT_DIR}" rev-parse --show-toplevel
                  OUTPUT_VARIABLE top OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status ERROR_QUIET)
endif()
if(GIT AND status EQUAL 0 AND top STREQUAL ROOT_DIR)
  execute_process(COMMAND "${GIT}" -C "${ROOT_DIR}" ls-files OUTPUT_VARIABLE listing RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "git ls-files failed in ${ROOT_DIR}")
  endif()
  # One path a line; no path of this tree holds a semicolon or a line break.
  string(REPLACE "\n" ";" files "${listing}")
else()
  file(GLOB_RECURSE files RELATIVE "${ROOT_DIR}" "${ROOT_DIR}/*")
  list(FILTER files EXCLUDE REGEX "^(build[^/]*|\\.git)/")
endif()

set(folders)
foreach(file IN LISTS files)
  if(file STREQUAL "")
    continue()
  endif()
  get_filename_component(folder "${file}" DIRECTORY)
  if(folder STREQUAL "")
    set(folder ".")
  endif()
  string(MAKE_C_IDENTIFIER "${folder}" key)
  if(NOT DEFINED count_${key})
    set(count_${key} 0)
    list(APPEND folders "${folder}")
  endif()
  math(EXPR count_${key} "${count_${key}} + 1")
endforeach()

set(report "")
list(SORT folders)
foreach(folder IN LISTS folders)
  string(MAKE_C_IDENTIFIER "${folder}" key)
  if(count_${key} GREATER MAX_FILES)
    string(APPEND report "\n  ${folder}: ${count_${key}} files")
  endif()
endforeach()
if(report)
  message(FATAL_ERROR "folders over ${MAX_FILES} files:${report}\n"
                      "Split the folder by domain, what changes together (CONTRIBUTING.md).")
endif()
list(LENGTH folders folder_count)
message(STATUS "${folder_count} folders, none over ${MAX_FILES} files")
