# Fails when the includes between the top folders of an app tree form a cycle
# that the allow-list does not justify.
#
#   cmake -DAPP_DIR=<tree>/app -DALLOW_FILE=<list> -P check_folder_cycles.cmake
#
# An edge A -> B means a file of app/A (not a test or benchmark) includes a
# header of app/B. Each line of the allow-list names one such edge that may
# close a cycle, with the interface that carries it and why:
#
#   records -> api : DeviceKeyAuthorityCompletionRequest holds a ZelvaneDeviceAuthorizationChallenge
#
# Listed edges are taken out of the graph; what remains must be acyclic. A
# listed edge that no longer exists fails too, so the list stays true.
cmake_minimum_required(VERSION 3.25)

if(NOT APP_DIR OR NOT ALLOW_FILE)
  message(FATAL_ERROR "usage: cmake -DAPP_DIR=<app> -DALLOW_FILE=<list> -P check_folder_cycles.cmake")
endif()

get_filename_component(APP_DIR "${APP_DIR}" ABSOLUTE)
file(GLOB_RECURSE sources RELATIVE "${APP_DIR}" "${APP_DIR}/*.h" "${APP_DIR}/*.cpp")
list(FILTER sources EXCLUDE REGEX "_test\\.cpp$|_benchmark\\.cpp$")

set(edges)
set(nodes)
foreach(source IN LISTS sources)
  if(NOT source MATCHES "^([^/]+)/")
    continue()
  endif()
  set(from "${CMAKE_MATCH_1}")
  list(APPEND nodes "${from}")
  file(STRINGS "${APP_DIR}/${source}" includes REGEX "^#include \"app/[^/\"]+/")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^#include \"app/([^/\"]+)/.*$" "\\1" to "${line}")
    if(NOT to STREQUAL from)
      set(edge "${from}>${to}")
      if(NOT edge IN_LIST edges)
        list(APPEND edges "${edge}")
        set(example_${from}_${to} "${source}: ${line}")
      endif()
    endif()
  endforeach()
endforeach()
list(REMOVE_DUPLICATES nodes)

# The allow-list: "from -> to : reason" per line; blank lines and # comments are skipped.
file(STRINGS "${ALLOW_FILE}" allow_lines)
foreach(line IN LISTS allow_lines)
  if(line MATCHES "^[ \t]*(#|$)")
    continue()
  endif()
  if(NOT line MATCHES "^[ \t]*([a-z0-9_]+)[ \t]*->[ \t]*([a-z0-9_]+)[ \t]*:[ \t]*[^ \t]")
    message(FATAL_ERROR "allow-list line is not 'from -> to : reason': ${line}")
  endif()
  set(edge "${CMAKE_MATCH_1}>${CMAKE_MATCH_2}")
  if(NOT edge IN_LIST edges)
    message(FATAL_ERROR "allow-list names an edge that no file makes any more: ${line}")
  endif()
  list(REMOVE_ITEM edges "${edge}")
endforeach()

# Take away folders that include no remaining folder until none is left; what
# stays lies on a cycle.
set(remaining_nodes ${nodes})
set(remaining_edges ${edges})
set(changed TRUE)
while(changed)
  set(changed FALSE)
  foreach(node IN LISTS remaining_nodes)
    set(outgoing ${remaining_edges})
    list(FILTER outgoing INCLUDE REGEX "^${node}>")
    if(NOT outgoing)
      list(REMOVE_ITEM remaining_nodes "${node}")
      list(FILTER remaining_edges EXCLUDE REGEX ">${node}$")
      set(changed TRUE)
    endif()
  endforeach()
endwhile()

if(remaining_edges)
  set(report "")
  foreach(edge IN LISTS remaining_edges)
    string(REPLACE ">" ";" pair "${edge}")
    list(GET pair 0 from)
    list(GET pair 1 to)
    string(APPEND report "\n  ${from} -> ${to}   (${example_${from}_${to}})")
  endforeach()
  message(FATAL_ERROR "folder include cycle among: ${remaining_nodes}${report}\n"
                      "Move the include behind the interface its subsystem names, or list the edge "
                      "in ${ALLOW_FILE} with the reason.")
endif()
message(STATUS "no folder include cycle outside the allow-list (${ALLOW_FILE})")
