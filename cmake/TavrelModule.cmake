# tavrel_module(<target> [EXCLUDE <file>...]): an OBJECT library of the .cpp files in the calling
# folder, with the project root as include root.
function(tavrel_module target)
  cmake_parse_arguments(ARG "" "" "EXCLUDE" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(excluded ${ARG_EXCLUDE})
    list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/${excluded})
  endforeach()
  if(NOT sources)
    # A module whose sources are not written yet still configures.
    set(sources ${CMAKE_CURRENT_BINARY_DIR}/${target}_none.cpp)
    file(WRITE ${sources} "")
  endif()
  add_library(${target} OBJECT ${sources})
  target_link_libraries(${target} PUBLIC tavrel_headers)
endfunction()
