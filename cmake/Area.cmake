include(${CMAKE_CURRENT_LIST_DIR}/EmbedJs.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/Unity.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/Precompiled.cmake)

# The third-party libraries of core, and so of every area.
set(MENDREL_CORE_LINKS Threads::Threads fmt::fmt Boost::headers
  nlohmann_json::nlohmann_json ICU::uc ICU::i18n ICU::data
  spdlog::spdlog date::date-tz OpenSSL::Crypto)

# One static library per area of src/, made of every source below it.
function(mendrel_area area)
  cmake_parse_arguments(A "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
    ${CMAKE_SOURCE_DIR}/src/${area}/*.cpp)
  if(NOT sources)
    set(sources ${CMAKE_SOURCE_DIR}/cmake/empty.cpp)
  endif()
  mendrel_unity_sources(units mendrel_${area} ${sources})
  add_library(mendrel_${area} STATIC ${units})
  target_include_directories(mendrel_${area} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(mendrel_${area} PUBLIC ${A_DEPS})
  mendrel_area_links(${area})
endfunction()

# Third-party libraries each area uses; areas above inherit them.
function(mendrel_area_links area)
  if(area STREQUAL "core")
    target_link_libraries(mendrel_core PUBLIC ${MENDREL_CORE_LINKS})
    # The Encoding Standard's indexes and labels are kept as its own data
    # files, printed into the tables of the browser's encoders and decoders
    # by a small program.
    add_executable(mendrel-print-encoding-tables ${CMAKE_SOURCE_DIR}/cmake/print_encoding_tables.cpp)
    target_link_libraries(mendrel-print-encoding-tables PRIVATE nlohmann_json::nlohmann_json)
    set(encoding_data ${CMAKE_SOURCE_DIR}/third_party/encoding)
    file(GLOB encoding_files CONFIGURE_DEPENDS ${encoding_data}/index-*.txt)
    set(encoding_tables ${CMAKE_BINARY_DIR}/generated/encoding_tables.cpp)
    add_custom_command(
      OUTPUT ${encoding_tables}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated
      COMMAND mendrel-print-encoding-tables ${encoding_data} ${encoding_tables}
      DEPENDS mendrel-print-encoding-tables ${encoding_data}/encodings.json ${encoding_files}
      COMMENT "Printing the Encoding Standard's tables from its indexes"
      VERBATIM)
    target_sources(mendrel_core PRIVATE ${encoding_tables})
  elseif(area STREQUAL "platform")
    target_link_libraries(mendrel_platform PUBLIC OpenSSL::Crypto PNG::PNG ZLIB::ZLIB PkgConfig::TURBOJPEG PkgConfig::JPEG PkgConfig::SQLITE3)
    # The picture scaler's loops run over every pixel of a screen: let the
    # compiler vectorize them.
    set_source_files_properties(${CMAKE_SOURCE_DIR}/src/platform/picture.cpp
      TARGET_DIRECTORY mendrel_platform PROPERTIES COMPILE_OPTIONS "-O3")
  elseif(area STREQUAL "documents")
    target_link_libraries(mendrel_documents PUBLIC OpenSSL::Crypto)
  elseif(area STREQUAL "runner")
    target_link_libraries(mendrel_runner PUBLIC PkgConfig::MOZJS CURL::libcurl OpenSSL::SSL)
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      # GCC 12 warns of dangling pointers in the runner's coroutines where
      # none dangles (a false positive of that version; other compilers lack
      # the warning).
      target_compile_options(mendrel_runner PRIVATE -Wno-dangling-pointer)
    endif()
    # The script prelude's app object is printed from the operations table
    # by a small program built from the table alone (cmake/print_script_api.cpp).
    add_executable(mendrel-print-script-api ${CMAKE_SOURCE_DIR}/cmake/print_script_api.cpp
      ${CMAKE_SOURCE_DIR}/src/runner/vocabulary/api_text/script_api_text.cpp)
    target_include_directories(mendrel-print-script-api PRIVATE ${CMAKE_SOURCE_DIR}/src)
    set(bootstrap ${CMAKE_BINARY_DIR}/generated/js/script_bootstrap.js)
    add_custom_command(
      OUTPUT ${bootstrap}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated/js
      COMMAND mendrel-print-script-api bootstrap ${CMAKE_SOURCE_DIR}/src/runner/engines/js/script_bootstrap.js.in ${bootstrap}
      DEPENDS mendrel-print-script-api ${CMAKE_SOURCE_DIR}/src/runner/engines/js/script_bootstrap.js.in
      COMMENT "Printing the script prelude's app object from the operations table"
      VERBATIM)
    mendrel_embed_js(mendrel_runner ${CMAKE_SOURCE_DIR}/src/runner/engines/js ${bootstrap})
    # HTML's named character references are kept as a data file, printed
    # into the masking's table by a small program built from the UTF-8
    # encoder alone.
    add_executable(mendrel-print-html-entities ${CMAKE_SOURCE_DIR}/cmake/print_html_entities.cpp
      ${CMAKE_SOURCE_DIR}/src/core/utf8.cpp)
    target_include_directories(mendrel-print-html-entities PRIVATE ${CMAKE_SOURCE_DIR}/src)
    set(entities_data ${CMAKE_SOURCE_DIR}/src/runner/mask/html_entities.txt)
    set(entities ${CMAKE_BINARY_DIR}/generated/html_entity_table.cpp)
    add_custom_command(
      OUTPUT ${entities}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated
      COMMAND mendrel-print-html-entities ${entities_data} ${entities}
      DEPENDS mendrel-print-html-entities ${entities_data}
      COMMENT "Printing the HTML references' table from html_entities.txt"
      VERBATIM)
    target_sources(mendrel_runner PRIVATE ${entities})
    # The masking's pass and decoders read every byte a run writes, a few
    # ways at each place: let the compiler inline and unroll them further
    # (its sources alone, or the units that batch them).
    get_target_property(runner_sources mendrel_runner SOURCES)
    foreach(src ${runner_sources})
      if(src MATCHES "(/src/runner/mask/[^/]+|/src_runner_mask_[0-9]+)\\.cpp$")
        set_source_files_properties(${src} TARGET_DIRECTORY mendrel_runner PROPERTIES COMPILE_OPTIONS "-O3")
      endif()
    endforeach()
    # The test API's declarations too: catalog/test/api.d.ts is the copy for
    # users, held to this one by a test.
    set(declarations ${CMAKE_BINARY_DIR}/generated/api.d.ts)
    add_custom_command(
      OUTPUT ${declarations}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated
      COMMAND mendrel-print-script-api declarations ${CMAKE_SOURCE_DIR}/cmake/api.d.ts.in ${declarations}
      DEPENDS mendrel-print-script-api ${CMAKE_SOURCE_DIR}/cmake/api.d.ts.in
      COMMENT "Printing the test API's declarations from the operations table"
      VERBATIM)
    add_custom_target(mendrel_api_declarations ALL DEPENDS ${declarations})
  endif()
endfunction()

# The pattern of the test sources that start a real Chromium, derived from
# the tests rather than listed. A test gets its Chromium only from
# chromium_path() (tests/support/chromium.hpp), so a source starts one when
# it calls chromium_path() itself, or includes a test header (anywhere below
# tests/) whose code calls it, or a header that includes such a header, to any depth; a
# source that sets up the browser programs' script engine
# (support/browser_engine.hpp) belongs to them too. Under CTest,
# chromium_path() refuses a test whose program holds no browser slot, so a
# browser test this rule missed fails rather than runs unbounded.
function(mendrel_browser_test_pattern out)
  file(GLOB_RECURSE headers CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/*.hpp)
  set(browser_headers)
  set(others)
  foreach(header ${headers})
    get_filename_component(name ${header} NAME)
    file(RELATIVE_PATH included ${CMAKE_SOURCE_DIR}/tests ${header})
    string(REGEX REPLACE "\\.hpp$" ".cpp" source ${header})
    set(calls)
    if(name STREQUAL "chromium.hpp")
      continue()
    elseif(name STREQUAL "browser_engine.hpp")
      set(calls TRUE)
    else()
      file(STRINGS ${header} calls REGEX "chromium_path\\(\\)" LIMIT_COUNT 1)
      if(NOT calls AND EXISTS ${source})
        file(STRINGS ${source} calls REGEX "chromium_path\\(\\)" LIMIT_COUNT 1)
      endif()
    endif()
    if(calls)
      list(APPEND browser_headers ${included})
    else()
      list(APPEND others ${header})
    endif()
  endforeach()
  # Headers that include a browser header, until no more are found.
  set(changed TRUE)
  while(changed)
    set(changed FALSE)
    list(JOIN browser_headers "|" alternatives)
    string(REPLACE "." "\\." alternatives "${alternatives}")
    set(remaining)
    foreach(header ${others})
      file(STRINGS ${header} hit REGEX "#include \"(${alternatives})\"" LIMIT_COUNT 1)
      if(hit)
        file(RELATIVE_PATH included ${CMAKE_SOURCE_DIR}/tests ${header})
        list(APPEND browser_headers ${included})
        set(changed TRUE)
      else()
        list(APPEND remaining ${header})
      endif()
    endforeach()
    set(others ${remaining})
  endwhile()
  list(JOIN browser_headers "|" alternatives)
  string(REPLACE "." "\\." alternatives "${alternatives}")
  set(${out} "#include \"(${alternatives})\"|chromium_path\\(\\)" PARENT_SCOPE)
endfunction()
mendrel_browser_test_pattern(MENDREL_BROWSER_TEST_PATTERN)

# One GoogleTest program per area, made of every test source below
# tests/<area>; the sources that start a real Chromium make a second
# program, test_<area>_browser, whose tests each take one slot of the
# "browser" resource (tests/resources.json), so that only a few browsers run
# at once however many tests run in parallel.
function(mendrel_area_tests area)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
    ${CMAKE_SOURCE_DIR}/tests/${area}/*.cpp)
  set(plain_sources)
  set(browser_sources)
  foreach(src ${sources})
    # The area's test support is a library of its own (its tests stay here).
    if(src MATCHES "/tests/${area}/support/[^/]*\\.cpp$" AND NOT src MATCHES "_test\\.cpp$")
      continue()
    endif()
    # The test build of the operations table has a program of its own.
    if(src MATCHES "/tests/${area}/extra_row/")
      continue()
    endif()
    file(STRINGS ${src} starts_browser REGEX "${MENDREL_BROWSER_TEST_PATTERN}" LIMIT_COUNT 1)
    if(starts_browser)
      list(APPEND browser_sources ${src})
    else()
      list(APPEND plain_sources ${src})
    endif()
  endforeach()
  if(plain_sources)
    mendrel_unity_sources(units test_${area} ${plain_sources})
    mendrel_test_program(test_${area} ${area} "" ${units})
  endif()
  if(browser_sources)
    mendrel_unity_sources(units test_${area}_browser ${browser_sources})
    mendrel_test_program(test_${area}_browser ${area} "browser:1" ${units})
  endif()
endfunction()

# A test build of the operations table with a throwaway row
# (tests/runner/extra_row): what a script's call of it goes through is
# compiled with the row (the prelude printed from the table, the dispatcher
# with the row's handler, the declarations' printer); the rest of the runner
# is its library as it is. The table's names live in a namespace of their
# own in that build, and the program's own dispatcher and embedded scripts
# stand in for the library's (a symbol both defined would fail the link).
function(mendrel_extra_row_test)
  set(dir ${CMAKE_SOURCE_DIR}/tests/runner/extra_row)
  set(rows
    MENDREL_EXTRA_OPERATIONS="runner/extra_row/shake_row.hpp"
    MENDREL_EXTRA_HANDLERS="runner/extra_row/shake_handler.hpp")
  add_executable(mendrel-print-script-api-extra-row ${CMAKE_SOURCE_DIR}/cmake/print_script_api.cpp
    ${CMAKE_SOURCE_DIR}/src/runner/vocabulary/api_text/script_api_text.cpp)
  target_include_directories(mendrel-print-script-api-extra-row PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
  target_compile_definitions(mendrel-print-script-api-extra-row PRIVATE ${rows})
  set(bootstrap ${CMAKE_BINARY_DIR}/generated/extra_row/js/script_bootstrap.js)
  add_custom_command(
    OUTPUT ${bootstrap}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated/extra_row/js
    COMMAND mendrel-print-script-api-extra-row bootstrap ${CMAKE_SOURCE_DIR}/src/runner/engines/js/script_bootstrap.js.in ${bootstrap}
    DEPENDS mendrel-print-script-api-extra-row ${CMAKE_SOURCE_DIR}/src/runner/engines/js/script_bootstrap.js.in
    COMMENT "Printing the script prelude of the test build with a throwaway row"
    VERBATIM)
  mendrel_test_program(test_runner_extra_row runner "" ${dir}/extra_row_test.cpp
    ${CMAKE_SOURCE_DIR}/src/runner/operations/dispatch/dispatch.cpp
    ${CMAKE_SOURCE_DIR}/src/runner/vocabulary/api_text/script_api_text.cpp)
  mendrel_embed_js(test_runner_extra_row ${CMAKE_SOURCE_DIR}/src/runner/engines/js ${bootstrap})
  target_compile_definitions(test_runner_extra_row PRIVATE ${rows})
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # As the runner's own coroutines (mendrel_area_links).
    target_compile_options(test_runner_extra_row PRIVATE -Wno-dangling-pointer)
  endif()
endfunction()

# The tests' fixtures, compiled once rather than in every test source that
# uses them: tests/support makes mendrel_test_support, and each
# tests/<area>/support (save its tests, *_test.cpp) mendrel_test_support_<area>
# on top of it, for that area's test programs (and the benchmarks).
function(mendrel_test_support)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/support/*.cpp)
  # Programs of their own beside the tests.
  list(REMOVE_ITEM sources
    ${CMAKE_SOURCE_DIR}/tests/support/example_server.cpp
    ${CMAKE_SOURCE_DIR}/tests/support/stand_in_worker.cpp
    ${CMAKE_SOURCE_DIR}/tests/support/clock_taken_back.cpp)
  mendrel_unity_sources(units mendrel_test_support ${sources})
  add_library(mendrel_test_support STATIC ${units})
  target_include_directories(mendrel_test_support PUBLIC ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(mendrel_test_support PUBLIC mendrel_platform OpenSSL::SSL)
  target_compile_definitions(mendrel_test_support PRIVATE MENDREL_BINARY_DIR="${CMAKE_BINARY_DIR}")
  foreach(area platform core documents usage desktop runner agent)
    file(GLOB area_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/${area}/support/*.cpp)
    list(FILTER area_sources EXCLUDE REGEX "_test\\.cpp$")
    if(area_sources)
      mendrel_unity_sources(units mendrel_test_support_${area} ${area_sources})
      add_library(mendrel_test_support_${area} STATIC ${units})
      target_link_libraries(mendrel_test_support_${area} PUBLIC mendrel_${area} mendrel_test_support GTest::gtest)
    endif()
  endforeach()
endfunction()

# The flags of a test program's own units (and of the header they share).
function(mendrel_test_flags target)
  # The tests' own sources are mostly GoogleTest's macros and tables of
  # cases, whose optimisation at -O2 cost half their compile time; the code
  # they test is the libraries', which stay at -O2.
  target_compile_options(${target} PRIVATE -O1)
  target_compile_definitions(${target} PRIVATE
    MENDREL_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    MENDREL_BINARY_DIR="${CMAKE_BINARY_DIR}")
endfunction()

function(mendrel_test_program name area resources)
  # Every test program takes the test clock back after each test (a
  # listener registered by a static initializer: linked in directly, since
  # nothing would pull it out of a library).
  add_executable(${name} ${ARGN} ${CMAKE_SOURCE_DIR}/tests/support/clock_taken_back.cpp)
  set(support mendrel_test_support)
  if(TARGET mendrel_test_support_${area})
    set(support mendrel_test_support_${area})
  endif()
  target_link_libraries(${name} PRIVATE ${support} mendrel_${area} GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  mendrel_test_flags(${name})
  # The test build of the operations table compiles sources of src/ with
  # definitions of its own: they parse their own headers, as in the library.
  if(NOT name STREQUAL "test_runner_extra_row")
    mendrel_use_test_pch(${name})
  endif()
  set(properties ENVIRONMENT "MENDREL_TEST_BIN=$<TARGET_FILE:mendrel-agent>")
  if(resources)
    list(APPEND properties RESOURCE_GROUPS "${resources}" ENVIRONMENT_MODIFICATION "MENDREL_BROWSER_SLOT=set:1")
  else()
    list(APPEND properties ENVIRONMENT_MODIFICATION "MENDREL_BROWSER_SLOT=set:0")
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${properties})
  add_dependencies(${name} mendrel-agent)
endfunction()
