# How a folder of src/ becomes a static target whose headers only its declared users can include.
#
# Every target publishes one include directory that holds a single link, named after its folder, to that
# folder. `#include "x11/discovery.h"` therefore compiles only in targets that link `x11`: an arrow of the
# architecture that isn't declared doesn't build.

add_library(mr_flags INTERFACE)
target_compile_options(mr_flags INTERFACE -Wall -Wextra -Wpedantic -Wshadow)
# What nobody calls isn't shipped.
target_compile_options(mr_flags INTERFACE "$<$<CONFIG:Release>:-ffunction-sections;-fdata-sections>")
target_link_options(mr_flags INTERFACE $<$<CONFIG:Release>:-Wl,--gc-sections>)
if(MEDIARECORDER_WERROR)
  target_compile_options(mr_flags INTERFACE -Werror)
endif()
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  target_compile_options(mr_flags INTERFACE -Wthread-safety)
elseif(MEDIARECORDER_TESTS)
  # A test needs a few hundred MB to be compiled; collecting garbage in between costs a sixth of the time.
  target_compile_options(mr_flags INTERFACE "SHELL:--param ggc-min-heapsize=524288")
endif()
if(MEDIARECORDER_SANITIZE)
  target_compile_options(mr_flags INTERFACE -fsanitize=${MEDIARECORDER_SANITIZE} -fno-omit-frame-pointer)
  target_link_options(mr_flags INTERFACE -fsanitize=${MEDIARECORDER_SANITIZE})
  target_compile_definitions(mr_flags INTERFACE MEDIARECORDER_SANITIZED=1)
endif()
if(MEDIARECORDER_FUZZ)
  target_compile_options(mr_flags INTERFACE -fsanitize=fuzzer-no-link,address)
  target_link_options(mr_flags INTERFACE -fsanitize=address)
endif()
if(MEDIARECORDER_COVERAGE)
  target_compile_options(mr_flags INTERFACE --coverage -O0)
  target_link_options(mr_flags INTERFACE --coverage)
endif()
find_package(Threads REQUIRED)
target_link_libraries(mr_flags INTERFACE Threads::Threads)

if(MEDIARECORDER_TIDY)
  find_program(CLANG_TIDY_PROGRAM NAMES clang-tidy clang-tidy-14 REQUIRED)
endif()

# mr_library(<name> FOLDER <folder of src/> [SOURCES ...] [PUBLIC ...] [PRIVATE ...])
function(mr_library name)
  cmake_parse_arguments(ARG "" "FOLDER" "SOURCES;PUBLIC;PRIVATE" ${ARGN})
  set(include_root ${CMAKE_BINARY_DIR}/include/${ARG_FOLDER})
  get_filename_component(link_folder ${include_root}/${ARG_FOLDER} DIRECTORY)
  file(MAKE_DIRECTORY ${link_folder})
  file(CREATE_LINK ${CMAKE_SOURCE_DIR}/src/${ARG_FOLDER} ${include_root}/${ARG_FOLDER} SYMBOLIC)
  if(ARG_SOURCES)
    add_library(${name} STATIC ${ARG_SOURCES})
    target_include_directories(${name} PUBLIC ${include_root})
    target_link_libraries(${name} PUBLIC ${ARG_PUBLIC} PRIVATE mr_flags ${ARG_PRIVATE})
    if(MEDIARECORDER_TIDY)
      set_target_properties(${name} PROPERTIES CXX_CLANG_TIDY
        "${CLANG_TIDY_PROGRAM};--quiet;--extra-arg=-Wno-unknown-warning-option")
    endif()
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${include_root})
    target_link_libraries(${name} INTERFACE ${ARG_PUBLIC})
  endif()
endfunction()

# mr_small(<target>...): no loop of it counts, so what is shipped of it is built for size.
function(mr_small)
  foreach(target ${ARGN})
    target_compile_options(${target} PRIVATE $<$<CONFIG:Release>:-Os>)
  endforeach()
endfunction()

# ctest starts what costs most first: what computes, long ones before short ones, while all processors are wanted; then
# the guests, and beside them what goes at life's pace, which leaves the processors idle and is disturbed by busy ones.
set(mr_cost_long 40)
set(mr_cost_usual 30)
set(mr_cost_guest 20)
set(mr_cost_paced 10)

# mr_test(<name> [PACED | LONG] SOURCES ... [LINKS ...] [LABELS <label>] [TIMEOUT <seconds>] [WRAPS <function>...]
#         [DEFINES <name=value>...])
# One GoogleTest binary; every test in it is a ctest test with a watchdog, and a GTEST_SKIP is shown as skipped.
# WRAPS: functions of libraries that the test answers for: f is called as __wrap_f, and the library's own as __real_f.
# PACED: its tests listen or record at life's pace; each counts for two, so that of six at a time three are of the kind,
# or two where a sanitizer keeps the processors busy.
# LONG: some of its tests take seconds, and begin first so that none is left alone at the end.
function(mr_test name)
  if("slow" IN_LIST ARGN AND NOT MEDIARECORDER_SLOW_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "PACED;LONG" "TIMEOUT" "SOURCES;LINKS;LABELS;ENVIRONMENT;WRAPS;DEFINES" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 60)
  endif()
  set(processors 1)
  set(cost ${mr_cost_usual})
  if(ARG_PACED)
    set(processors 2)
    if(MEDIARECORDER_SANITIZE)
      set(processors 3)
    endif()
    set(cost ${mr_cost_paced})
  elseif(ARG_LONG)
    set(cost ${mr_cost_long})
  endif()
  list(LENGTH ARG_LABELS label_count)
  if(label_count GREATER 1)
    # gtest_discover_tests() takes a list apart: only its first element would become a label.
    message(FATAL_ERROR "${name}: more than one label")
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE mr_flags ${ARG_LINKS} GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE ${ARG_DEFINES})
  foreach(function ${ARG_WRAPS})
    target_link_options(${name} PRIVATE LINKER:--wrap=${function})
  endforeach()
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  # The code under test keeps its optimisation; optimising the tests as well would take most of the
  # build's time.
  target_compile_options(${name} PRIVATE -O0)
  target_precompile_headers(${name} REUSE_FROM rig_precompiled)
  # GLib's flags say so; a precompiled header serves only those who agree.
  target_compile_options(${name} PRIVATE -pthread)
  # The long form of a test has its name too: ctest would give both the properties of one.
  set(prefix "")
  if(ARG_LABELS STREQUAL slow)
    set(prefix slow.)
  endif()
  gtest_discover_tests(${name}
    TEST_PREFIX "${prefix}"
    DISCOVERY_TIMEOUT 60
    # In this order: of an empty list gtest_discover_tests() drops the value, not the name.
    PROPERTIES TIMEOUT ${ARG_TIMEOUT} PROCESSORS ${processors} COST ${cost} LABELS "${ARG_LABELS}"
               ENVIRONMENT "${ARG_ENVIRONMENT}")
endfunction()
