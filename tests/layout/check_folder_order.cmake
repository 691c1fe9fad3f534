# Fails when the includes between the top folders of an app tree form a cycle,
# or when one runs against the written order of the folders.
#
#   cmake -DAPP_DIR=<tree>/app -DORDER_FILE=<order> -P check_folder_order.cmake
#
# An edge A -> B means a file of app/A (not a test or benchmark) includes a
# header of app/B. The order file names the top folders level by level, lowest
# first, one level a line (folders of one level separated by commas; blank
# lines and # comments are skipped):
#
#   core
#   platform
#   design, l10n
#
# A folder may include only folders of a lower level: an edge to its own level
# or a higher one fails, and so does a folder the order does not name. Cycles
# are reported first, as a cycle is against any order.
cmake_minimum_required(VERSION 3.25)

if(NOT APP_DIR OR NOT ORDER_FILE)
  message(FATAL_ERROR "usage: cmake -DAPP_DIR=<app> -DORDER_FILE=<order> -P check_folder_order.cmake")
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
                      "Move what both sides need down to the lower folder, or give the lower one an "
                      "interface the higher one implements.")
endif()

# The written order: level_<folder> is the line number of its level.
file(STRINGS "${ORDER_FILE}" order_lines)
set(level 0)
foreach(line IN LISTS order_lines)
  if(line MATCHES "^[ \t]*(#|$)")
    continue()
  endif()
  if(NOT line MATCHES "^[ \t]*[a-z0-9_]+([ \t]*,[ \t]*[a-z0-9_]+)*[ \t]*$")
    message(FATAL_ERROR "order line is not 'folder' or 'folder, folder, ...': ${line}")
  endif()
  math(EXPR level "${level} + 1")
  string(REGEX REPLACE "[ \t]" "" line "${line}")
  string(REPLACE "," ";" folders "${line}")
  foreach(folder IN LISTS folders)
    if(DEFINED level_${folder})
      message(FATAL_ERROR "the order names ${folder} twice")
    endif()
    set(level_${folder} ${level})
  endforeach()
endforeach()

set(report "")
foreach(node IN LISTS nodes)
  if(NOT DEFINED level_${node})
    string(APPEND report "\n  ${node} is not in the order")
  endif()
endforeach()
foreach(edge IN LISTS edges)
  string(REPLACE ">" ";" pair "${edge}")
  list(GET pair 0 from)
  list(GET pair 1 to)
  if(DEFINED level_${from} AND DEFINED level_${to} AND NOT level_${to} LESS level_${from})
    string(APPEND report "\n  ${from} -> ${to}   (${example_${from}_${to}})")
  endif()
endforeach()
if(report)
  message(FATAL_ERROR "folder includes against the order of ${ORDER_FILE}:${report}\n"
                      "A folder includes only folders of a lower level.")
endif()
message(STATUS "every include between folders follows the order of ${ORDER_FILE}")
