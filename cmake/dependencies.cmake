# System libraries, found by pkg-config, as imported targets: one a group of the list.
find_package(PkgConfig REQUIRED)
set(dependency_list ${CMAKE_CURRENT_LIST_DIR}/../lib/dependencies.txt)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${dependency_list})

# find_group(<group>): PkgConfig::<GROUP>, with everything that the list has for it.
function(find_group group)
  file(STRINGS ${dependency_list} lines REGEX "^${group} ")
  set(modules "")
  foreach(line ${lines})
    string(REGEX REPLACE " +" ";" fields "${line}")
    list(GET fields 1 name)
    list(GET fields 2 version)
    list(APPEND modules "${name}>=${version}")
  endforeach()
  string(TOUPPER ${group} prefix)
  pkg_check_modules(${prefix} REQUIRED IMPORTED_TARGET ${modules})
endfunction()

set(third_party_modules FFMPEG)
find_group(ffmpeg)
if(NOT MEDIARECORDER_ONLY_MUXER)
  find_group(pipewire)
  find_group(portal)
  find_group(x11)
  list(APPEND third_party_modules PIPEWIRE PORTAL X11)
  # PipeWire's macros are GNU statement expressions, which clang reports where they are used.
  target_compile_options(PkgConfig::PIPEWIRE INTERFACE
    $<$<CXX_COMPILER_ID:Clang>:-Wno-gnu-statement-expression>)
endif()

# Third-party headers are not ours to lint.
foreach(module ${third_party_modules})
  get_target_property(include_dirs PkgConfig::${module} INTERFACE_INCLUDE_DIRECTORIES)
  if(include_dirs)
    set_target_properties(PkgConfig::${module} PROPERTIES
      INTERFACE_SYSTEM_INCLUDE_DIRECTORIES "${include_dirs}")
  endif()
endforeach()

if(MEDIARECORDER_TESTS)
  # By its own configuration: the module of CMake before 3.20 names its targets otherwise.
  find_package(GTest CONFIG REQUIRED)
  include(GoogleTest)
endif()
if(MEDIARECORDER_BENCH)
  find_package(benchmark REQUIRED)
endif()
