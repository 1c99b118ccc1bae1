# vexmor_add_plugin_module(<target> [HOST_VERSION <n>] SOURCES <file>... LIBS <lib>...)
# A loadable module whose one dynamic symbol is Registrator, under the version
# node VEXMOR_HOST_<n> (default: this host's interface version): the host
# refuses a module of another version. Installed with the VexmorHost package.
if(NOT DEFINED VEXMOR_HOST_INTERFACE_VERSION)
  file(STRINGS ${PROJECT_SOURCE_DIR}/Host/StreamApi/include/StreamApi/Decoder.h VEXMOR_HOST_VERSION_LINE
       REGEX "^#define VEXMOR_HOST_INTERFACE_VERSION [0-9]+$")
  string(REGEX REPLACE ".* ([0-9]+)$" "\\1" VEXMOR_HOST_INTERFACE_VERSION "${VEXMOR_HOST_VERSION_LINE}")
endif()

function(vexmor_add_plugin_module target)
  cmake_parse_arguments(ARG "" "HOST_VERSION" "SOURCES;LIBS" ${ARGN})
  if(NOT ARG_HOST_VERSION)
    set(ARG_HOST_VERSION ${VEXMOR_HOST_INTERFACE_VERSION})
  endif()
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${target}.version)
  file(WRITE ${script} "VEXMOR_HOST_${ARG_HOST_VERSION} {\n  global: Registrator;\n  local: *;\n};\n")
  add_library(${target} MODULE ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS})
  set_target_properties(${target} PROPERTIES PREFIX ""
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON LINK_DEPENDS ${script})
  if(NOT WIN32)
    target_link_options(${target} PRIVATE "LINKER:--version-script=${script}")
  endif()
  if(COMMAND vexmor_project_target)
    vexmor_project_target(${target})
  endif()
endfunction()
