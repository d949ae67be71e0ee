# A static library of the listed sources, found from the project's root (#include "common/…").
# Sources are named one by one, so a new file is built only once it is listed.
function(vortel_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_LIBS})
endfunction()

# A test file that is not listed would never run and nobody would notice: refuse to configure.
function(vortel_require_listed folder pattern)
  file(GLOB present RELATIVE ${folder} ${folder}/${pattern})
  list(REMOVE_ITEM present ${ARGN})
  if(present)
    message(FATAL_ERROR "Not listed in ${folder}'s build: ${present}")
  endif()
endfunction()
