# Precompiled headers: the standard and oneTBB headers most files include, Qt's widget
# headers for the Qt code and GoogleTest for the test programs. Headers of our own stay out:
# an edit of one of them would rebuild every file of a target. One header is compiled per
# kind of target and the others of that kind reuse it (REUSE_FROM), so a kind groups targets
# whose flags match (libraries are -fPIC, programs -fPIE; the Qt ones carry Qt's definitions).
# dlib, LibRaw and the Qt web engine stay out: each is seen by one or two files only.
option(GW_PRECOMPILED_HEADERS "Precompile the heavy outside headers" ON)
set(GW_PCH_CORE <algorithm> <array> <atomic> <chrono> <cmath> <condition_variable> <cstdint>
  <cstdlib> <cstring> <deque> <filesystem> <functional> <limits> <map> <memory> <mutex> <optional>
  <set> <span> <stdexcept> <string> <thread> <utility> <vector>
  <tbb/blocked_range.h> <tbb/parallel_for.h>)
set(GW_PCH_QT <QApplication> <QColor> <QCoreApplication> <QEvent> <QImage> <QKeyEvent>
  <QMouseEvent> <QObject> <QPainter> <QPainterPath> <QPointer> <QScreen> <QString> <QStringList>
  <QTimer> <QVariantAnimation> <QWidget>)
set(GW_PCH_TEST <gtest/gtest.h> <fstream> <random> <sstream>)
set(GW_PCH_LIB ${GW_PCH_CORE})
set(GW_PCH_QTLIB ${GW_PCH_CORE} ${GW_PCH_QT})
set(GW_PCH_TESTPROGRAM ${GW_PCH_CORE} ${GW_PCH_TEST})
set(GW_PCH_QTTESTPROGRAM ${GW_PCH_CORE} ${GW_PCH_QT} ${GW_PCH_TEST} <QDir> <QFile> <QTemporaryDir>)
# GCC takes a precompiled header only where every macro defined when it was made is defined
# alike (-Winvalid-pch, which CMake adds, says so otherwise): the first target of a kind owns
# its header, so it must carry no definition the others lack. The libraries' owner is an empty
# library of its own, since gw_platform carries spdlog's definitions.
function(gw_precompile target kind)
  if(NOT GW_PRECOMPILED_HEADERS)
    return()
  endif()
  if(kind STREQUAL "LIB" AND NOT TARGET gw_pch_lib)
    file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/generated/gw_pch_lib.cpp CONTENT "// owns the libraries' precompiled header\n")
    add_library(gw_pch_lib OBJECT ${CMAKE_BINARY_DIR}/generated/gw_pch_lib.cpp)
    target_link_libraries(gw_pch_lib PRIVATE TBB::tbb)
    target_precompile_headers(gw_pch_lib PRIVATE ${GW_PCH_LIB})
    set_property(GLOBAL PROPERTY GW_PCH_OWNER_LIB gw_pch_lib)
  endif()
  get_property(owner GLOBAL PROPERTY GW_PCH_OWNER_${kind})
  if(owner)
    target_precompile_headers(${target} REUSE_FROM ${owner})
  else()
    target_precompile_headers(${target} PRIVATE ${GW_PCH_${kind}})
    set_property(GLOBAL PROPERTY GW_PCH_OWNER_${kind} ${target})
  endif()
endfunction()

# Unity builds: the files of a folder of small files are compiled a few at a time as one unit,
# so the headers and the inline code they share are compiled once per batch. File-local names
# (anonymous namespace, static) then meet the other files of the batch: a file that shares
# one with another file of its folder is listed in UNITY_SKIP and compiled alone. A shared
# name of the same signature fails to compile; one of another signature would silently
# become an overload, hence the whole folder counts, not the batch.
option(GW_UNITY_BUILD "Compile the files of the folders of small files in batches" ON)
set(GW_UNITY_BATCH_SIZE 8 CACHE STRING "Files per unity batch")
function(gw_unity target dir)
  cmake_parse_arguments(ARG "" "" "SKIP" ${ARGN})
  if(NOT GW_UNITY_BUILD)
    return()
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${GW_UNITY_BATCH_SIZE})
  foreach(file IN LISTS ARG_SKIP)
    if(NOT EXISTS ${dir}/${file})
      message(FATAL_ERROR "UNITY_SKIP of ${target}: no ${dir}/${file}")
    endif()
    set_source_files_properties(${dir}/${file} TARGET_DIRECTORY ${target} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endforeach()
endfunction()

# Qt (moc and the Qt kind of precompiled header) and unity batches of one target; the files
# after the flags are its UNITY_SKIP list.
function(gw_compile_setup name dir kind qt unity)
  if(qt)
    set_target_properties(${name} PROPERTIES AUTOMOC ON)
    gw_precompile(${name} QT${kind})
  else()
    gw_precompile(${name} ${kind})
  endif()
  if(unity)
    gw_unity(${name} ${dir} SKIP ${ARGN})
  endif()
endfunction()

# One static library per folder under src/: every .cpp in it is a source, so adding
# a file needs no CMake edit, but those of a program that lives beside its library
# (PROGRAM_SOURCES). A folder without sources yet is an INTERFACE target.
function(gw_library name dir)
  cmake_parse_arguments(ARG "QT;UNITY" "" "PUBLIC;PRIVATE;UNITY_SKIP;PROGRAM_SOURCES" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.c)
  foreach(file IN LISTS ARG_PROGRAM_SOURCES)
    list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/${file})
  endforeach()
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src ${CMAKE_BINARY_DIR}/generated)
    target_link_libraries(${name} PUBLIC ${ARG_PUBLIC} PRIVATE ${ARG_PRIVATE})
    gw_compile_setup(${name} ${CMAKE_CURRENT_SOURCE_DIR}/${dir} LIB "${ARG_QT}" "${ARG_UNITY}" ${ARG_UNITY_SKIP})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/src ${CMAKE_BINARY_DIR}/generated)
    target_link_libraries(${name} INTERFACE ${ARG_PUBLIC})
  endif()
endfunction()

# One test program per folder under tests/, labelled with the folder name.
function(gw_test_program folder)
  cmake_parse_arguments(ARG "QT;UNITY" "" "LIBS;UNITY_SKIP" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.cpp)
  if(NOT sources)
    return()
  endif()
  set(name gw_${folder}_tests)
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_compile_definitions(${name} PRIVATE GW_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/data")
  if(GW_SANITIZE AND GW_TEST_OPTIMIZATION)
    target_compile_options(${name} PRIVATE ${GW_TEST_OPTIMIZATION})
  endif()
  gw_compile_setup(${name} ${CMAKE_CURRENT_SOURCE_DIR}/${folder} TESTPROGRAM "${ARG_QT}" "${ARG_UNITY}" ${ARG_UNITY_SKIP})
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS ${folder} ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endfunction()
