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

# tavrel_install_man(<program target> <page.1>): installs the program's manual page gzipped (as
# Debian keeps them), made whenever the program is built.
function(tavrel_install_man target page)
  if(WIN32)
    return()
  endif()
  get_filename_component(name ${page} NAME)
  set(source ${CMAKE_CURRENT_SOURCE_DIR}/${page})
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${name}.gz)
  # -n: no name or time stamp in the file, so that every build makes the same bytes.
  add_custom_command(OUTPUT ${out}
      COMMAND sh -c "gzip -9nc \"$0\" > \"$1\"" ${source} ${out}
      DEPENDS ${source} VERBATIM)
  add_custom_target(${target}-man DEPENDS ${out})
  add_dependencies(${target} ${target}-man)
  install(FILES ${out} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endfunction()
