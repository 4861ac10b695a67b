# The unity batches of a target, formed twice: from a list of sources, then
# from the same list with one source added to one folder. Only that folder's
# units may change; every other unit's file stays byte for byte the same, so
# its object stays in the compiler cache. Usage:
#   cmake -DWORK=<scratch folder> -P unity_batches_test.cmake
cmake_minimum_required(VERSION 3.25)
if(NOT WORK)
  message(FATAL_ERROR "WORK: the scratch folder is not set")
endif()
file(REMOVE_RECURSE ${WORK})
set(CMAKE_SOURCE_DIR ${WORK}/tree)
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/Unity.cmake)
set(MENDREL_UNITY_BATCH 8)

# Forms the units of SOURCES (ARGN, relative to the tree) into the build
# folder BUILD, and sets OUT to them relative to that folder.
function(form out build)
  set(CMAKE_BINARY_DIR ${WORK}/${build})
  list(TRANSFORM ARGN PREPEND ${CMAKE_SOURCE_DIR}/)
  mendrel_unity_sources(units test_demo ${ARGN})
  set(relative)
  foreach(unit ${units})
    string(REPLACE "${CMAKE_BINARY_DIR}/" "build:" unit "${unit}")
    string(REPLACE "${CMAKE_SOURCE_DIR}/" "" unit "${unit}")
    list(APPEND relative ${unit})
  endforeach()
  set(${out} ${relative} PARENT_SCOPE)
endfunction()

set(sources
  src/demo/parse/a1.cpp src/demo/parse/a2.cpp src/demo/parse/a3.cpp
  src/demo/parse/a4.cpp src/demo/parse/a5.cpp src/demo/parse/a6.cpp
  src/demo/parse/a7.cpp src/demo/parse/a8.cpp src/demo/parse/a9.cpp
  src/demo/write/b1.cpp src/demo/write/b2.cpp src/demo/write/b3.cpp
  src/demo/one/c1.cpp
  src/demo/header.hpp
  src/runner/operations/dispatch/dispatch.cpp
  src/demo/z1.cpp src/demo/z2.cpp)
form(before before ${sources})
# A newcomer named to sort first in its folder, listed last: the worst case
# for batches that follow the list's order.
form(after after ${sources} src/demo/parse/a0.cpp)

# Nine sources over two units, split evenly; three in one; a folder of one,
# a header and a source with options of its own stay alone.
set(unit_dir build:unity/test_demo)
set(expected
  src/demo/header.hpp src/runner/operations/dispatch/dispatch.cpp
  ${unit_dir}/src_demo_parse_0.cpp ${unit_dir}/src_demo_parse_1.cpp
  ${unit_dir}/src_demo_write_0.cpp src/demo/one/c1.cpp ${unit_dir}/src_demo_0.cpp)
if(NOT before STREQUAL expected)
  message(SEND_ERROR "the units: ${before}\nexpected: ${expected}")
endif()
set(units ${WORK}/before/unity/test_demo)
file(STRINGS ${units}/src_demo_parse_0.cpp first)
file(STRINGS ${units}/src_demo_parse_1.cpp second)
list(LENGTH first n_first)
list(LENGTH second n_second)
if(NOT n_first EQUAL 5 OR NOT n_second EQUAL 4 OR NOT first MATCHES "parse/a1\\.cpp")
  message(SEND_ERROR "nine sources split as: ${first} | ${second}")
endif()

# The newcomer re-forms its own folder (ten sources, five a unit) and nothing
# else: the same units, every other unit's text unchanged.
if(NOT after STREQUAL before)
  message(SEND_ERROR "a new source changed the units: ${before} -> ${after}")
endif()
file(STRINGS ${WORK}/after/unity/test_demo/src_demo_parse_0.cpp first)
list(LENGTH first n_first)
if(NOT n_first EQUAL 5 OR NOT first MATCHES "parse/a0\\.cpp")
  message(SEND_ERROR "the new source's folder: ${first}")
endif()
file(GLOB names RELATIVE ${units} ${units}/*.cpp)
foreach(name ${names})
  file(READ ${units}/${name} old)
  file(READ ${WORK}/after/unity/test_demo/${name} new)
  if(name MATCHES "^src_demo_parse_")
    if(old STREQUAL new)
      message(SEND_ERROR "${name} did not take the new source")
    endif()
  elseif(NOT old STREQUAL new)
    message(SEND_ERROR "${name} changed for a source of another folder:\n${old}->\n${new}")
  endif()
endforeach()
