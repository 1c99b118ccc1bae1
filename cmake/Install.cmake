# The installed tree: the host stand-in's libraries and headers, the avunpack
# program and the plug-in module, with a CMake package and a pkg-config file
# for hosts built outside this project.
#
#   bin/avunpack
#   lib/lib<HostLibrary>.so
#   lib/vexmor/plugins/AvUnpack.so
#   include/vexmor/<HostLibrary>/*.h
#   lib/cmake/VexmorHost/     find_package(VexmorHost)
#   lib/pkgconfig/vexmor-host.pc
#   share/doc/AvUnpack/        host-interface.md and examples/
#
# Every RUNPATH is relative ($ORIGIN), so the tree still works when moved.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(VEXMOR_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/vexmor)
set(VEXMOR_INSTALL_PLUGINDIR ${CMAKE_INSTALL_LIBDIR}/vexmor/plugins)
set(VEXMOR_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/VexmorHost)

# $ORIGIN-relative RUNPATH from a file installed in dir to the library dir.
function(vexmor_relative_runpath out dir)
  file(RELATIVE_PATH rel /${dir} /${CMAKE_INSTALL_LIBDIR})
  string(REGEX REPLACE "/$" "" rel "${rel}")
  if(rel STREQUAL "")
    set(${out} "$ORIGIN" PARENT_SCOPE)
  else()
    set(${out} "$ORIGIN/${rel}" PARENT_SCOPE)
  endif()
endfunction()

# The plug-in directory as the PluginHost library finds it from its own file.
file(RELATIVE_PATH VEXMOR_PLUGINDIR_FROM_LIBDIR /${CMAKE_INSTALL_LIBDIR} /${VEXMOR_INSTALL_PLUGINDIR})

# vexmor_host_library(<target>): a host library whose public headers are the
# folder include/ beside its CMakeLists.txt, installed under include/vexmor.
function(vexmor_host_library target)
  target_include_directories(${target} PUBLIC
    $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}/include>
    $<INSTALL_INTERFACE:${VEXMOR_INSTALL_INCLUDEDIR}>)
  vexmor_relative_runpath(runpath ${CMAKE_INSTALL_LIBDIR})
  set_target_properties(${target} PROPERTIES
    EXPORT_NAME ${target} INSTALL_RPATH "${runpath}"
    VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR})
  install(TARGETS ${target} EXPORT VexmorHostTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(DIRECTORY include/ DESTINATION ${VEXMOR_INSTALL_INCLUDEDIR} FILES_MATCHING PATTERN "*.h")
  set_property(GLOBAL APPEND PROPERTY VEXMOR_HOST_LIBRARIES ${target})
endfunction()

# vexmor_install_program(<target>): a host program in bin/.
function(vexmor_install_program target)
  vexmor_relative_runpath(runpath ${CMAKE_INSTALL_BINDIR})
  set_target_properties(${target} PROPERTIES INSTALL_RPATH "${runpath}")
  install(TARGETS ${target} EXPORT VexmorHostTargets RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endfunction()

# vexmor_install_plugin_module(<target>): a plug-in module in the plug-in dir.
function(vexmor_install_plugin_module target)
  vexmor_relative_runpath(runpath ${VEXMOR_INSTALL_PLUGINDIR})
  set_target_properties(${target} PROPERTIES INSTALL_RPATH "${runpath}")
  install(TARGETS ${target} EXPORT VexmorHostTargets LIBRARY DESTINATION ${VEXMOR_INSTALL_PLUGINDIR})
endfunction()

# After every target is declared: the package files.
function(vexmor_install_package)
  get_property(libraries GLOBAL PROPERTY VEXMOR_HOST_LIBRARIES)
  # Vexmor::Host: every host library at once.
  add_library(VexmorHostAll INTERFACE)
  target_link_libraries(VexmorHostAll INTERFACE ${libraries})
  set_target_properties(VexmorHostAll PROPERTIES EXPORT_NAME Host)
  install(TARGETS VexmorHostAll EXPORT VexmorHostTargets)

  install(EXPORT VexmorHostTargets NAMESPACE Vexmor:: DESTINATION ${VEXMOR_INSTALL_CMAKEDIR})
  set(VEXMOR_FFMPEG_MODULES "libavcodec>=59 libavformat>=59 libavutil>=57 libswscale>=6 libswresample>=4")
  configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/VexmorHostConfig.cmake.in
    ${PROJECT_BINARY_DIR}/VexmorHostConfig.cmake
    INSTALL_DESTINATION ${VEXMOR_INSTALL_CMAKEDIR}
    PATH_VARS VEXMOR_INSTALL_PLUGINDIR VEXMOR_INSTALL_INCLUDEDIR)
  write_basic_package_version_file(${PROJECT_BINARY_DIR}/VexmorHostConfigVersion.cmake
    VERSION ${PROJECT_VERSION} COMPATIBILITY SameMinorVersion)
  install(FILES
    ${PROJECT_BINARY_DIR}/VexmorHostConfig.cmake
    ${PROJECT_BINARY_DIR}/VexmorHostConfigVersion.cmake
    ${PROJECT_SOURCE_DIR}/cmake/PluginModule.cmake
    DESTINATION ${VEXMOR_INSTALL_CMAKEDIR})

  install(FILES ${PROJECT_SOURCE_DIR}/docs/host-interface.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

  set(pc_libs "")
  foreach(library IN LISTS libraries)
    string(APPEND pc_libs " -l${library}")
  endforeach()
  set(VEXMOR_PC_LIBS "${pc_libs}")
  file(RELATIVE_PATH VEXMOR_PC_TO_PREFIX /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
  string(REGEX REPLACE "/$" "" VEXMOR_PC_TO_PREFIX "${VEXMOR_PC_TO_PREFIX}")
  configure_file(${PROJECT_SOURCE_DIR}/cmake/vexmor-host.pc.in ${PROJECT_BINARY_DIR}/vexmor-host.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/vexmor-host.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endfunction()
