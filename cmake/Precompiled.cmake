# A precompiled header for the test programs: the headers nearly every test
# unit parses (the standard library's, GoogleTest, Boost.Asio, nlohmann/json,
# fmt and core's records and errors), compiled once for all of them rather
# than once per unit. The programs' own flags agree (-O1, the same
# definitions), so they share one: mendrel_test_pch compiles it, and each
# test program reuses it (mendrel_use_test_pch). GCC checks that a unit's
# flags and macros still fit the header (-Winvalid-pch, an error here), so a
# program whose flags drift fails to build rather than parse it all again.
#
# Only the tests, and of ours only core's headers (which every area may
# include): a product library compiles without it, so that each of its
# units still includes what it uses (and its depfile, which the layering
# test reads, names it all), and a test sees no area above its own through
# it. The heavy headers of the
# areas above change often, which would rebuild every test unit.
# MENDREL_PRECOMPILED_HEADERS=OFF builds the tests without it (with
# MENDREL_UNITY_BATCH=1, each test source must then include what it uses).
option(MENDREL_PRECOMPILED_HEADERS "Precompile the headers the test units share" ON)

set(MENDREL_TEST_PCH_HEADERS
  <algorithm> <any> <array> <atomic> <chrono> <condition_variable> <cstdint>
  <cstring> <deque> <filesystem> <fstream> <functional> <future> <iomanip>
  <iostream> <locale> <map> <memory> <mutex> <numeric> <optional> <ranges>
  <set> <span> <sstream> <string> <string_view> <thread> <tuple>
  <unordered_map> <variant> <vector>
  <boost/asio/any_completion_handler.hpp> <boost/asio/awaitable.hpp>
  <boost/asio/co_spawn.hpp> <boost/asio/detached.hpp> <boost/asio/dispatch.hpp>
  <boost/asio/io_context.hpp> <boost/asio/post.hpp> <boost/asio/steady_timer.hpp>
  <boost/asio/strand.hpp> <boost/asio/thread_pool.hpp>
  <boost/asio/use_awaitable.hpp> <boost/asio/use_future.hpp>
  <fmt/format.h> <gtest/gtest.h> <nlohmann/json.hpp>
  [["core/error.hpp"]] [["core/json.hpp"]] [["core/clock.hpp"]] [["core/uuid.hpp"]]
  [["core/rfc3339.hpp"]] [["core/json_write.hpp"]] [["core/value_node.hpp"]] [["core/record.hpp"]] [["core/locked.hpp"]]
  [["core/result.hpp"]] [["core/channel.hpp"]] [["core/task.hpp"]])

# The header's own target: what a test program is compiled with, save the
# areas (whose libraries bring nothing the header reads but core's
# third-party ones, linked here as core links them).
function(mendrel_test_pch)
  if(NOT MENDREL_PRECOMPILED_HEADERS)
    return()
  endif()
  add_library(mendrel_test_pch OBJECT ${CMAKE_SOURCE_DIR}/cmake/empty.cpp)
  target_include_directories(mendrel_test_pch PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(mendrel_test_pch PRIVATE ${MENDREL_CORE_LINKS} GTest::gtest)
  mendrel_test_flags(mendrel_test_pch)
  target_precompile_headers(mendrel_test_pch PRIVATE ${MENDREL_TEST_PCH_HEADERS})
endfunction()

# Compiles TARGET's units with the shared header.
function(mendrel_use_test_pch target)
  if(MENDREL_PRECOMPILED_HEADERS)
    target_precompile_headers(${target} REUSE_FROM mendrel_test_pch)
  endif()
endfunction()
