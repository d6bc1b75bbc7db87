# kel_library(<folder> [DEPS <targets>...])
# One static library per source folder, named kel_<folder with '/' as '_'>.
# Sources are every .cpp directly in the folder, so adding a file needs no edit here.
function(kel_library folder)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  string(REPLACE "/" "_" name "kel_${folder}")
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/${folder}/*.cpp)
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# kel_program(<out-var> <kind> <dir> <folder> [DEPS <targets>...])
# One program of a kind (test, bench) per folder: <kind>_<folder> from every
# <dir>/<folder>/*_<kind>.cpp, seeing src/ and <dir>/. Sets <out-var> to the
# target, or to nothing when the folder has no such sources.
function(kel_program out kind dir folder)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  string(REPLACE "/" "_" name "${kind}_${folder}")
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/${folder}/*_${kind}.cpp)
  set(${out} "" PARENT_SCOPE)
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/${dir})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  set(${out} ${name} PARENT_SCOPE)
endfunction()

# kel_test_program(<out-var> <folder> [DEPS <targets>...])
# The GoogleTest program of a test folder, knowing where the sources and the
# shared fixtures lie.
function(kel_test_program out folder)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  kel_program(name test tests ${folder} DEPS ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  if(name)
    target_compile_definitions(${name} PRIVATE
      KEL_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
      KEL_SHARED_DIR="${CMAKE_SOURCE_DIR}/../shared")
  endif()
  set(${out} "${name}" PARENT_SCOPE)
endfunction()

# kel_test(<folder> [DEPS <targets>...])
# One GoogleTest program per test folder, from every *_test.cpp in it.
function(kel_test folder)
  kel_test_program(name ${folder} ${ARGN})
  if(NOT name)
    return()
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60)
  # The environment of every discovered test. Discovery's own PROPERTIES
  # would split a list of variables into separate properties, so that only
  # the first took effect; a script of our own, run after the discovered list
  # is read, sets them whole. Qt's font set-up keeps fontconfig's
  # allocations to the end of the process: the suppressions name them and
  # the other desktop libraries.
  set(environment "QT_QPA_PLATFORM=offscreen;SDL_AUDIODRIVER=dummy")
  list(APPEND environment "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/lsan.supp:print_suppressions=0")
  set(script "${CMAKE_CURRENT_BINARY_DIR}/${name}_environment.cmake")
  file(WRITE "${script}"
    "foreach(test IN LISTS ${name}_TESTS)\n"
    "  set_tests_properties(\"\${test}\" PROPERTIES ENVIRONMENT \"${environment}\")\n"
    "endforeach()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${script}")
endfunction()

# kel_display_test(<folder> [DEPS <targets>...])
# Like kel_test, for tests that open windows and GL contexts: the whole program
# runs as one CTest test under its own X server (xvfb-run).
function(kel_display_test folder)
  kel_test_program(name ${folder} ${ARGN})
  if(NOT name)
    return()
  endif()
  find_program(XVFB_RUN xvfb-run)
  if(XVFB_RUN)
    add_test(NAME ${name} COMMAND ${XVFB_RUN} -a -s "-screen 0 1280x1024x24" $<TARGET_FILE:${name}>)
  else()
    add_test(NAME ${name} COMMAND $<TARGET_FILE:${name}>)
  endif()
  # No leak check at exit here: Mesa's rasteriser threads are still about when
  # the process ends, and LeakSanitizer's stop-the-world tracer can crash over
  # them, failing a run whose tests all passed. AddressSanitizer and UBSan
  # still watch every access here.
  set_tests_properties(${name} PROPERTIES ENVIRONMENT
    "SDL_AUDIODRIVER=dummy;LIBGL_ALWAYS_SOFTWARE=1;ASAN_OPTIONS=detect_leaks=0:abort_on_error=1")
endfunction()
