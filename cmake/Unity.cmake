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
  ${CMAKE_SOURCE_DIR}/src/core/version.cpp
  ${CMAKE_SOURCE_DIR}/src/agent/build_commit.cpp
  ${CMAKE_SOURCE_DIR}/src/platform/picture.cpp
  # and those whose file-local names (an anonymous namespace's, a using
  # directive's) meet another's of their batch.
  ${CMAKE_SOURCE_DIR}/bench/browser/guard_tunnel.cpp
  ${CMAKE_SOURCE_DIR}/bench/browser/locate.cpp
  ${CMAKE_SOURCE_DIR}/bench/browser/page_input.cpp
  ${CMAKE_SOURCE_DIR}/src/agent/cases/run_case.cpp
  ${CMAKE_SOURCE_DIR}/src/agent/cases/spool.cpp
  ${CMAKE_SOURCE_DIR}/src/agent/cases/uploader.cpp
  ${CMAKE_SOURCE_DIR}/src/agent/engines/cleanup/clean_desktop.cpp
  ${CMAKE_SOURCE_DIR}/src/agent/engines/cleanup/markers.cpp
  ${CMAKE_SOURCE_DIR}/src/agent/engines/desktop_engine.cpp
  ${CMAKE_SOURCE_DIR}/src/agent/explore/explore_close.cpp
  ${CMAKE_SOURCE_DIR}/src/agent/explore/explore_trial.cpp
  ${CMAKE_SOURCE_DIR}/src/agent/live/live_relay.cpp
  ${CMAKE_SOURCE_DIR}/src/agent/local/command.cpp
  ${CMAKE_SOURCE_DIR}/src/agent/main.cpp
  ${CMAKE_SOURCE_DIR}/src/agent/paired/paired_runner.cpp
  ${CMAKE_SOURCE_DIR}/src/agent/usage/usage.cpp
  ${CMAKE_SOURCE_DIR}/src/agent/usage/web_sampling.cpp
  ${CMAKE_SOURCE_DIR}/src/desktop/apps/tray.cpp
  ${CMAKE_SOURCE_DIR}/src/desktop/apps/windows.cpp
  ${CMAKE_SOURCE_DIR}/src/desktop/worker/ocr.cpp
  ${CMAKE_SOURCE_DIR}/src/desktop/worker/recorded_test.cpp
  ${CMAKE_SOURCE_DIR}/src/desktop/worker/sap.cpp
  ${CMAKE_SOURCE_DIR}/src/desktop/worker/sap_actions.cpp
  ${CMAKE_SOURCE_DIR}/src/desktop/worker/spy.cpp
  ${CMAKE_SOURCE_DIR}/src/runner/checkpoints/expect_value.cpp
  ${CMAKE_SOURCE_DIR}/src/runner/dispatch/pointer_ops.cpp
  ${CMAKE_SOURCE_DIR}/src/runner/dispatch/text_entry.cpp
  ${CMAKE_SOURCE_DIR}/src/runner/proxy/guard_request.cpp
  ${CMAKE_SOURCE_DIR}/src/runner/run_context/arg_checks.cpp
  ${CMAKE_SOURCE_DIR}/src/runner/script/check/calls.cpp
  ${CMAKE_SOURCE_DIR}/src/runner/script/check/checker.cpp
  ${CMAKE_SOURCE_DIR}/src/runner/script/check/modules.cpp
  ${CMAKE_SOURCE_DIR}/src/runner/script/console_value.cpp
  ${CMAKE_SOURCE_DIR}/src/runner/surface/locate.cpp
  ${CMAKE_SOURCE_DIR}/src/spec/doc/raw_documents.cpp
  ${CMAKE_SOURCE_DIR}/tests/agent/api/api_client_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/agent/api/reports_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/agent/api/stored_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/agent/cases/case_flow_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/agent/cases/case_loop_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/agent/cases/run_case_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/agent/cases/spool_crash_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/agent/engines/desktop_engine_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/agent/engines/handoff_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/agent/engines/live_notice_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/agent/engines/markers_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/agent/explore/explore_browser_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/agent/local/secret_leak_browser_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/agent/service/result_queue_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/agent/service/service_desktop_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/agent/service/service_load_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/agent/usage/usage_state_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/desktop/apps/launch_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/runner/page/input/form_common_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/runner/page/input/page_input_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/runner/page/input/pointer_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/runner/pdf/dict_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/runner/vocabulary/option_checks_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/spec/doc/document_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/spec/file/browser_checks_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/spec/file/desktop_checks_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/spec/file/environment_checks_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/spec/file/hosts_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/spec/file/module_monitor_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/spec/file/param_checks_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/spec/file/test_checks_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/usage/session_desktop_test.cpp)

# Sets OUT to the units that compile SOURCES (ARGN) for TARGET: batch files
# written under the build folder, and the sources that stay alone.
function(mendrel_unity_sources out target)
  set(batch ${MENDREL_UNITY_BATCH})
  if(batch LESS_EQUAL 1)
    set(${out} ${ARGN} PARENT_SCOPE)
    return()
  endif()
  set(dir ${CMAKE_BINARY_DIR}/unity/${target})
  set(result)
  set(members)
  set(batched)
  set(count 0)
  set(index 0)
  set(sources ${ARGN})
  list(LENGTH sources total)
  set(seen 0)
  foreach(src ${sources})
    math(EXPR seen "${seen} + 1")
    # A source compiled alone keeps its place in the batches, so that
    # leaving one out never brings two others together.
    math(EXPR count "${count} + 1")
    if(src IN_LIST MENDREL_UNITY_ALONE OR NOT src MATCHES "\\.cpp$")
      list(APPEND result ${src})
    else()
      file(RELATIVE_PATH rel ${dir} ${src})
      string(APPEND members "#include \"${rel}\"\n")
      list(APPEND batched ${src})
    endif()
    if(count EQUAL batch OR (seen EQUAL total AND count GREATER 0))
      list(LENGTH batched n)
      if(n EQUAL 1)
        # A batch of one is that source.
        list(APPEND result ${batched})
      elseif(n GREATER 1)
        set(unit ${dir}/unit_${index}.cpp)
        file(CONFIGURE OUTPUT ${unit} CONTENT "${members}" @ONLY)
        list(APPEND result ${unit})
      endif()
      math(EXPR index "${index} + 1")
      set(members)
      set(batched)
      set(count 0)
    endif()
  endforeach()
  set(${out} ${result} PARENT_SCOPE)
endfunction()
