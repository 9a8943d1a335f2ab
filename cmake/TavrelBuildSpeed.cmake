# Build-time settings that change how fast the project builds, never what it builds.
#
# TAVREL_CCACHE    compile through ccache when it is installed: a machine that keeps its cache
#                  between builds gets its objects back, and one without a cache pays only the
#                  hashing (depend mode: no second preprocessor run on a miss).
# TAVREL_PCH       test programs take GoogleTest, and the windows and their tests take Qt,
#                  from a header precompiled once per build instead of parsing it in every file.
# TAVREL_UNITY     each test program's own sources are compiled as one file.
option(TAVREL_CCACHE "Compile through ccache when it is installed" ON)
option(TAVREL_PCH "Precompile GoogleTest's and Qt's headers for the files that use them" ON)
option(TAVREL_UNITY "Compile each test program's sources as one unit" ON)

if(TAVREL_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  find_program(TAVREL_CCACHE_PROGRAM ccache)
  if(TAVREL_CCACHE_PROGRAM)
    # Settings only a build with precompiled headers needs (ccache 4.7 takes them only from its
    # configuration or the environment, hence env). The project root as base folder: the same
    # source in another clone or worktree hits the same entry.
    set(CMAKE_CXX_COMPILER_LAUNCHER
        env
        "CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime"
        CCACHE_DEPEND=true
        "CCACHE_BASEDIR=${PROJECT_SOURCE_DIR}"
        ${TAVREL_CCACHE_PROGRAM})
  endif()
endif()

# tavrel_gtest_pch(<target>): <target> compiles with the build's one precompiled GoogleTest
# header. The header is made once, by tavrel_gtest_pch_host, which is compiled with the same
# options as every test program (the project's warnings and sanitizers); a mismatch would show
# as an invalid-pch warning, an error under TAVREL_WERROR.
function(tavrel_gtest_pch target)
  if(NOT TAVREL_PCH)
    return()
  endif()
  if(NOT TARGET tavrel_gtest_pch_host)
    set(source ${CMAKE_BINARY_DIR}/tavrel_gtest_pch_host.cpp)
    file(WRITE ${source} "// Only here to carry the precompiled GoogleTest header.\n")
    add_library(tavrel_gtest_pch_host OBJECT EXCLUDE_FROM_ALL ${source})
    target_link_libraries(tavrel_gtest_pch_host PRIVATE GTest::gtest)
    target_precompile_headers(tavrel_gtest_pch_host PRIVATE <gtest/gtest.h>)
  endif()
  target_precompile_headers(${target} REUSE_FROM tavrel_gtest_pch_host)
endfunction()

# tavrel_unity(<target>): the target's own sources compiled as one unit. The test files of one
# program therefore share one scope: their file-local names must differ (a file whose helpers
# would clash puts them in a namespace named after itself).
function(tavrel_unity target)
  if(TAVREL_UNITY)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 0)
    # GCC warns when a class outside an anonymous namespace derives from one inside it, unless
    # both are in the file being compiled: it takes the included test files for headers, where
    # that would break the one-definition rule. In one unit there is nothing to break.
    target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
  endif()
endfunction()

# tavrel_qt_pch(<target> [TEST]): <target> compiles with a precompiled header of the Qt classes the
# windows use (and Qt Test's, with TEST). One header per kind, made by the first target that asks
# and reused by the rest, which link the same Qt modules and so compile with the same options.
function(tavrel_qt_pch target)
  cmake_parse_arguments(ARG "TEST" "" "" ${ARGN})
  if(NOT TAVREL_PCH)
    return()
  endif()
  set(headers <QApplication> <QComboBox> <QLabel> <QMainWindow> <QMessageBox> <QPushButton>
              <QRadioButton> <QString> <QTimer> <QWidget>)
  set(owner_property TAVREL_QT_PCH_OWNER)
  if(ARG_TEST)
    list(APPEND headers <QTest>)
    set(owner_property TAVREL_QT_TEST_PCH_OWNER)
  endif()
  get_property(owner GLOBAL PROPERTY ${owner_property})
  if(owner)
    target_precompile_headers(${target} REUSE_FROM ${owner})
  else()
    target_precompile_headers(${target} PRIVATE ${headers})
    set_property(GLOBAL PROPERTY ${owner_property} ${target})
  endif()
endfunction()

# tavrel_speed_up_programs(<folder>): every program defined in <folder> and below that links
# GoogleTest or Qt Test gets the precompiled header for it and a unity build. Called once after
# the test folders are read, so that test programs added later, whichever way they are added,
# get the same.
function(tavrel_speed_up_programs folder)
  get_property(targets DIRECTORY ${folder} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    if(NOT type STREQUAL "EXECUTABLE")
      continue()
    endif()
    get_target_property(libs ${target} LINK_LIBRARIES)
    # A program compiled with other definitions than the shared header's (the Windows window
    # test's UNICODE) cannot take that header: it says so with TAVREL_OWN_GTEST_HEADER.
    get_target_property(own_header ${target} TAVREL_OWN_GTEST_HEADER)
    if(own_header AND ("GTest::gtest" IN_LIST libs OR "gtest" IN_LIST libs))
      tavrel_unity(${target})
    elseif("GTest::gtest" IN_LIST libs OR "gtest" IN_LIST libs)
      tavrel_gtest_pch(${target})
      tavrel_unity(${target})
    elseif("Qt6::Test" IN_LIST libs)
      tavrel_qt_pch(${target} TEST)
      tavrel_unity(${target})
    endif()
  endforeach()
  get_property(subfolders DIRECTORY ${folder} PROPERTY SUBDIRECTORIES)
  foreach(subfolder ${subfolders})
    tavrel_speed_up_programs(${subfolder})
  endforeach()
endfunction()
