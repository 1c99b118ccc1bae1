find_package(PkgConfig REQUIRED)
pkg_check_modules(FFMPEG REQUIRED IMPORTED_TARGET
  libavcodec>=59 libavformat>=59 libavutil>=57 libswscale>=6 libswresample>=4)

find_package(Boost 1.74 REQUIRED COMPONENTS thread)
find_package(Threads REQUIRED)
find_package(glog REQUIRED)

# Boost.Stacktrace: the backtrace flavour gives file and line without extra runtime deps.
add_library(vexmor_stacktrace INTERFACE)
target_compile_definitions(vexmor_stacktrace INTERFACE BOOST_STACKTRACE_USE_BACKTRACE)
target_link_libraries(vexmor_stacktrace INTERFACE Boost::boost backtrace ${CMAKE_DL_LIBS})
# libbacktrace's header ships with GCC; clang (the fuzz build) does not look there.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  file(GLOB gcc_include_dirs /usr/lib/gcc/${CMAKE_LIBRARY_ARCHITECTURE}/*/include)
  find_path(VEXMOR_BACKTRACE_INCLUDE_DIR backtrace.h PATHS ${gcc_include_dirs} NO_DEFAULT_PATH)
  if(NOT VEXMOR_BACKTRACE_INCLUDE_DIR)
    message(FATAL_ERROR "backtrace.h (GCC's libbacktrace) not found for clang")
  endif()
  target_include_directories(vexmor_stacktrace SYSTEM INTERFACE ${VEXMOR_BACKTRACE_INCLUDE_DIR})
endif()

if(BUILD_TESTING)
  find_package(GTest REQUIRED)
  find_package(benchmark REQUIRED)
endif()
