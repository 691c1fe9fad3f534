# Fails unless the library's dynamic symbol table defines exactly the four
# functions of the time-lock interface. Run with -DLIBRARY=<.so> -DNM=<nm>.
execute_process(
  COMMAND "${NM}" -D --defined-only "${LIBRARY}"
  OUTPUT_VARIABLE symbols_text
  RESULT_VARIABLE nm_result)
if(NOT nm_result EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}: ${nm_result}")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${symbols_text}")
set(names)
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^.* " "" name "${line}")
  list(APPEND names "${name}")
endforeach()
list(SORT names)
set(expected zelvane_tlock_decrypt_v1 zelvane_tlock_encrypt_v1 zelvane_tlock_string_free zelvane_tlock_version_v1)
if(NOT names STREQUAL expected)
  message(FATAL_ERROR "exported symbols are '${names}', expected '${expected}'")
endif()
