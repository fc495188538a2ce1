# System libraries, found by pkg-config, as imported targets.
find_package(PkgConfig REQUIRED)
pkg_check_modules(FFMPEG REQUIRED IMPORTED_TARGET
  libavcodec>=58 libavformat>=58 libavutil>=56 libswscale>=5 libswresample>=3)
set(third_party_modules FFMPEG)
if(NOT MEDIARECORDER_ONLY_MUXER)
  pkg_check_modules(PIPEWIRE REQUIRED IMPORTED_TARGET libpipewire-0.3)
  # From 0.5 on a screencast session is asked for with its cursor and persist modes.
  pkg_check_modules(PORTAL REQUIRED IMPORTED_TARGET libportal>=0.5 glib-2.0 gobject-2.0 gio-2.0 gio-unix-2.0)
  pkg_check_modules(X11 REQUIRED IMPORTED_TARGET
    x11>=1.7 x11-xcb xcb>=1.12 xcb-randr xcb-shm xcb-composite xcb-xfixes)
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
