# One GoogleTest executable per source folder: every *_test.cpp below the folder
# goes into <name>_tests, registered with CTest without running it at build time.
function(zelvane_folder_tests name folder)
  file(GLOB_RECURSE test_sources CONFIGURE_DEPENDS "${folder}/*_test.cpp")
  if(NOT test_sources)
    return()
  endif()
  add_executable(${name}_tests ${test_sources})
  if(TARGET zelvane_tlock_ffi)
    add_dependencies(${name}_tests zelvane_tlock_ffi)
  endif()
  target_link_libraries(${name}_tests PRIVATE zelvane_app zelvane_test_support zelvane_test_main GTest::gtest GTest::gmock Qt6::Test ${ARGN})
  gtest_discover_tests(${name}_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60)
  # CMake 3.25 splits a list-valued ENVIRONMENT handed to gtest_discover_tests,
  # so the discovered tests get their environment and time-out from a script
  # that CTest reads after the discovery.
  set(properties_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_tests_properties.cmake")
  file(WRITE "${properties_file}"
    "set_tests_properties(\${${name}_tests_TESTS} PROPERTIES\n"
    "  ENVIRONMENT \"QT_QPA_PLATFORM=offscreen;ZELVANE_TLOCK_LIBRARY=${ZELVANE_TLOCK_LIBRARY_FILE}\"\n"
    "  TIMEOUT 300\n"
    "  SKIP_REGULAR_EXPRESSION \"\\\\[  SKIPPED \\\\]\")\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${properties_file}")
  zelvane_opengl_render_tests(${name} "${test_sources}")
endfunction()

# The program picks Qt Quick's software adaptation or its OpenGL path at
# start, so every view must render on both. The tests that render (those that
# choose the scene graph through tests/support/test_scene_graph.h or render
# with its stages) use the software one; this entry runs their suites again
# in one process on OpenGL (Mesa's GLX, through the Xvfb display that
# xvfb-run gives the offscreen platform, whose windows are active and exposed
# as in the other runs).
function(zelvane_opengl_render_tests name test_sources)
  find_program(ZELVANE_XVFB_RUN xvfb-run)
  if(NOT ZELVANE_XVFB_RUN)
    return()
  endif()
  set(suites "")
  foreach(source IN LISTS test_sources)
    file(READ "${source}" text)
    if(NOT text MATCHES "useTestSceneGraph|showQml|QuickWindowStage|DialogStage|quick_render\\.h|quick_window_stage\\.h")
      continue()
    endif()
    string(REGEX MATCHALL "TEST(_F|_P)?\\(([A-Za-z0-9_]+)," declarations "${text}")
    foreach(declaration IN LISTS declarations)
      string(REGEX REPLACE "TEST(_F|_P)?\\(([A-Za-z0-9_]+)," "\\2" suite "${declaration}")
      list(APPEND suites "${suite}.*" "*/${suite}.*")
    endforeach()
  endforeach()
  if(NOT suites)
    return()
  endif()
  list(REMOVE_DUPLICATES suites)
  list(JOIN suites ":" filter)
  add_test(NAME ${name}_tests_rendered_on_opengl
    COMMAND ${ZELVANE_XVFB_RUN} -a -s "-screen 0 1920x1080x24" $<TARGET_FILE:${name}_tests> --gtest_filter=${filter})
  set_tests_properties(${name}_tests_rendered_on_opengl PROPERTIES
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QSG_RENDER_LOOP=basic;ZELVANE_TEST_SCENE_GRAPH=opengl;ZELVANE_TLOCK_LIBRARY=${ZELVANE_TLOCK_LIBRARY_FILE}"
    TIMEOUT 600
    SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
endfunction()

# The whole of a folder's test program in one process, beside its discovered
# tests (which CTest runs one per process). Some faults need earlier tests in
# the same process: work that a destroyed app left queued on the event loop
# ran in the next test, over the services that went with the app.
function(zelvane_one_process_test name)
  add_test(NAME ${name}_tests_in_one_process COMMAND ${name}_tests)
  set_tests_properties(${name}_tests_in_one_process PROPERTIES
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;ZELVANE_TLOCK_LIBRARY=${ZELVANE_TLOCK_LIBRARY_FILE}"
    TIMEOUT 300)
endfunction()
