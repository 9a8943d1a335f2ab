# cmake -DOBJDUMP=<mingw objdump> -DPROGRAM=<program.exe> -P system_dlls.cmake
#
# Fails when the Windows program imports a DLL that Windows does not ship (the C++ runtime,
# libgcc, winpthread): it must run from a copy of its one file. setupapi.dll (the COM ports'
# friendly names), and comctl32.dll and gdi32.dll (the window program's controls and drawing), are
# part of every Windows.
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND ${OBJDUMP} -p ${PROGRAM} OUTPUT_VARIABLE dump RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p ${PROGRAM} failed")
endif()
string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${dump}")
if(NOT imports)
  message(FATAL_ERROR "no imports found in ${PROGRAM}")
endif()
set(system kernel32.dll msvcrt.dll ucrtbase.dll advapi32.dll user32.dll ws2_32.dll setupapi.dll
           comctl32.dll gdi32.dll)
foreach(line ${imports})
  string(REPLACE "DLL Name: " "" dll "${line}")
  string(STRIP "${dll}" dll)
  string(TOLOWER "${dll}" lower)
  if(NOT lower IN_LIST system AND NOT lower MATCHES "^api-ms-win-")
    message(FATAL_ERROR "${PROGRAM} needs ${dll}, which Windows does not ship")
  endif()
  message(STATUS "imports ${dll}")
endforeach()
