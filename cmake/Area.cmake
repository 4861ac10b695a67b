include(${CMAKE_CURRENT_LIST_DIR}/EmbedJs.cmake)

# One static library per area of src/, made of every source below it.
function(mendrel_area area)
  cmake_parse_arguments(A "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
    ${CMAKE_SOURCE_DIR}/src/${area}/*.cpp)
  if(NOT sources)
    set(sources ${CMAKE_SOURCE_DIR}/cmake/empty.cpp)
  endif()
  add_library(mendrel_${area} STATIC ${sources})
  target_include_directories(mendrel_${area} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(mendrel_${area} PUBLIC ${A_DEPS})
  mendrel_area_links(${area})
endfunction()

# Third-party libraries each area uses; areas above inherit them.
function(mendrel_area_links area)
  if(area STREQUAL "core")
    target_link_libraries(mendrel_core PUBLIC Threads::Threads fmt::fmt Boost::headers
      nlohmann_json::nlohmann_json ICU::uc ICU::i18n ICU::data PkgConfig::RE2
      spdlog::spdlog date::date-tz PkgConfig::LIBIDN2 OpenSSL::Crypto)
  elseif(area STREQUAL "platform")
    target_link_libraries(mendrel_platform PUBLIC OpenSSL::Crypto)
  elseif(area STREQUAL "spec")
    target_link_libraries(mendrel_spec PUBLIC OpenSSL::Crypto)
  elseif(area STREQUAL "runner")
    target_link_libraries(mendrel_runner PUBLIC PkgConfig::MOZJS CURL::libcurl
      OpenSSL::SSL PNG::PNG ZLIB::ZLIB PkgConfig::TURBOJPEG PkgConfig::LIBIDN2)
    target_compile_options(mendrel_runner PRIVATE -Wno-dangling-pointer)
    mendrel_embed_js(mendrel_runner ${CMAKE_SOURCE_DIR}/src/runner/js)
  endif()
endfunction()

# One GoogleTest program per area, made of every test source below tests/<area>.
function(mendrel_area_tests area)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
    ${CMAKE_SOURCE_DIR}/tests/${area}/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(test_${area} ${sources})
  target_link_libraries(test_${area} PRIVATE mendrel_${area} GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(test_${area} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_compile_definitions(test_${area} PRIVATE
    MENDREL_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    MENDREL_BINARY_DIR="${CMAKE_BINARY_DIR}")
  gtest_discover_tests(test_${area} DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "MENDREL_TEST_BIN=$<TARGET_FILE:mendrel-agent>")
  add_dependencies(test_${area} mendrel-agent)
endfunction()
