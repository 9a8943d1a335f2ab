# cmake -DCOMPILE_COMMANDS=<build>/compile_commands.json -P one_detector.cmake
#
# Fails unless each source of the detector, and of the words and windows' side of a run, is
# compiled exactly once in the build, as part of its module's object library (which tavrel_core,
# the archive of every program, is made of).
# A second copy of the scan in a program's own sources would show here as a second entry.
cmake_minimum_required(VERSION 3.25)
file(READ "${COMPILE_COMMANDS}" commands)
string(JSON count LENGTH "${commands}")
math(EXPR last "${count} - 1")
set(sources detector/detector.cpp detector/wire_timing.cpp detector/settings_tables.cpp
    present/failure_text.cpp present/outcome_words.cpp present/time_left.cpp
    present/detector_controller.cpp)
foreach(source ${sources})
  string(MAKE_C_IDENTIFIER "${source}" id)
  set(seen_${id} 0)
endforeach()
foreach(i RANGE ${last})
  string(JSON file GET "${commands}" ${i} file)
  string(JSON output GET "${commands}" ${i} command)
  foreach(source ${sources})
    string(MAKE_C_IDENTIFIER "${source}" id)
    get_filename_component(module "${source}" DIRECTORY)
    if(file MATCHES "/${source}$")
      math(EXPR seen_${id} "${seen_${id}} + 1")
      if(NOT output MATCHES "tavrel_${module}_obj\\.dir")
        message(FATAL_ERROR "${source} is compiled outside its module's library: ${output}")
      endif()
    endif()
  endforeach()
endforeach()
foreach(source ${sources})
  string(MAKE_C_IDENTIFIER "${source}" id)
  if(NOT seen_${id} EQUAL 1)
    message(FATAL_ERROR "${source} is compiled ${seen_${id}} times, not once")
  endif()
endforeach()
message(STATUS "each source of a run is compiled once, into its module's object library")
