# cmake -DSOURCE_DIR=<project root> -P platform_includes.cmake
#
# Fails when a file of serial/platform/ includes one of the project's headers from outside that
# folder. The OS folder is the bottom of the serial library: the port map, the open that chooses
# a kind of device, and the network ports (serial/net/) all build on it, never the other way.
cmake_minimum_required(VERSION 3.25)
file(GLOB files "${SOURCE_DIR}/serial/platform/*.h" "${SOURCE_DIR}/serial/platform/*.cpp")
if(NOT files)
  message(FATAL_ERROR "no files in ${SOURCE_DIR}/serial/platform")
endif()
set(wrong "")
foreach(file ${files})
  file(STRINGS "${file}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line ${includes})
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*" "\\1" header "${line}")
    if(NOT header MATCHES "^serial/platform/")
      file(RELATIVE_PATH shown "${SOURCE_DIR}" "${file}")
      string(APPEND wrong "\n  ${shown} includes ${header}")
    endif()
  endforeach()
endforeach()
if(wrong)
  message(FATAL_ERROR "serial/platform/ reaches above itself:${wrong}")
endif()
