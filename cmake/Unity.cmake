# Unity builds: a target's sources compiled a few to one unit, so that the
# headers they share (Boost.Asio, nlohmann/json, GoogleTest, the project's
# own records) are parsed and their templates instantiated once per batch
# rather than once per source. CMake's own UNITY_BUILD names the sources by
# absolute path, which would make every worktree's units differ for the
# compiler cache; these batches name them relative to the batch file, so
# worktrees of one layout share them.
#
# MENDREL_UNITY_BATCH sources go to one unit (1 compiles each source alone).
set(MENDREL_UNITY_BATCH 8 CACHE STRING "Sources per unit of a unity build (1: none)")

if(MENDREL_UNITY_BATCH GREATER 1 AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # GCC warns of a type that uses an anonymous namespace in any file but the
  # unit's own: in a batch, that is every source but the first.
  add_compile_options(-Wno-subobject-linkage)
endif()

# Sources compiled alone: those with options or definitions of their own.
set(MENDREL_UNITY_ALONE
  src/core/version.cpp
  src/agent/build_commit.cpp
  src/platform/picture.cpp
  # the runner's dispatcher and operations' text, which the test build of
  # the operations table links in place of the library's (each must stay an
  # archive member of its own).
  src/runner/operations/dispatch/dispatch.cpp
  src/runner/vocabulary/api_text/script_api_text.cpp)
list(TRANSFORM MENDREL_UNITY_ALONE PREPEND ${CMAKE_SOURCE_DIR}/)

# Sets OUT to the units that compile SOURCES (ARGN) for TARGET: batch files
# written under the build folder, and the sources that stay alone. Each
# folder's sources are batched among themselves, in the order of their
# names, split evenly over as few units as MENDREL_UNITY_BATCH allows; a unit
# is named by its folder (unity/<target>/<folder>_<n>.cpp). A source added
# or removed thus re-forms its own folder's units only: every other unit's
# file, and its entry in the compiler cache, stays as it was.
function(mendrel_unity_sources out target)
  set(batch ${MENDREL_UNITY_BATCH})
  if(batch LESS_EQUAL 1)
    set(${out} ${ARGN} PARENT_SCOPE)
    return()
  endif()
  set(dir ${CMAKE_BINARY_DIR}/unity/${target})
  set(result)
  set(keys)
  foreach(src ${ARGN})
    if(src IN_LIST MENDREL_UNITY_ALONE OR NOT src MATCHES "\\.cpp$")
      list(APPEND result ${src})
      continue()
    endif()
    get_filename_component(folder ${src} DIRECTORY)
    file(RELATIVE_PATH folder ${CMAKE_SOURCE_DIR} ${folder})
    if(folder STREQUAL "")
      set(folder ".")
    endif()
    string(MAKE_C_IDENTIFIER "${folder}" key)
    if(NOT key IN_LIST keys)
      list(APPEND keys ${key})
      set(folder_of_${key} ${folder})
      set(sources_of_${key})
    elseif(NOT folder_of_${key} STREQUAL folder)
      message(FATAL_ERROR "unity: the folders ${folder_of_${key}} and ${folder} "
        "of ${target} would name the same units (${key}_<n>.cpp)")
    endif()
    list(APPEND sources_of_${key} ${src})
  endforeach()
  foreach(key ${keys})
    set(sources ${sources_of_${key}})
    list(SORT sources)
    list(LENGTH sources n)
    if(n EQUAL 1)
      # A folder of one source compiles it alone.
      list(APPEND result ${sources})
      continue()
    endif()
    # As few units as the batch size allows, the first ones a source larger
    # where the sources do not divide evenly.
    math(EXPR units "(${n} + ${batch} - 1) / ${batch}")
    math(EXPR size "${n} / ${units}")
    math(EXPR larger "${n} % ${units}")
    set(first 0)
    math(EXPR last_unit "${units} - 1")
    foreach(index RANGE ${last_unit})
      set(count ${size})
      if(index LESS larger)
        math(EXPR count "${count} + 1")
      endif()
      math(EXPR last "${first} + ${count} - 1")
      set(members)
      foreach(i RANGE ${first} ${last})
        list(GET sources ${i} src)
        file(RELATIVE_PATH rel ${dir} ${src})
        string(APPEND members "#include \"${rel}\"\n")
      endforeach()
      set(unit ${dir}/${key}_${index}.cpp)
      file(CONFIGURE OUTPUT ${unit} CONTENT "${members}" @ONLY)
      list(APPEND result ${unit})
      math(EXPR first "${last} + 1")
    endforeach()
  endforeach()
  set(${out} ${result} PARENT_SCOPE)
endfunction()
