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
  # archive member of its own),
  src/runner/dispatch/dispatch.cpp
  src/runner/api_text/script_api_text.cpp
  # and those whose file-local names (an anonymous namespace's, a using
  # directive's) meet another's of their batch.
  bench/browser/guard_tunnel.cpp
  bench/browser/locate.cpp
  bench/browser/page_input.cpp
  src/agent/cases/run_case.cpp
  src/agent/cases/spool.cpp
  src/agent/cases/uploader.cpp
  src/agent/engines/cleanup/clean_desktop.cpp
  src/agent/engines/cleanup/markers.cpp
  src/agent/engines/desktop_engine.cpp
  src/agent/explore/explore_close.cpp
  src/agent/explore/explore_trial.cpp
  src/agent/live/live_relay.cpp
  src/agent/local/command.cpp
  src/agent/main.cpp
  src/agent/paired/paired_runner.cpp
  src/agent/usage/usage.cpp
  src/agent/usage/web_sampling.cpp
  src/desktop/apps/tray.cpp
  src/desktop/apps/windows.cpp
  src/desktop/worker/ocr.cpp
  src/desktop/worker/recording_draft.cpp
  src/desktop/worker/sap.cpp
  src/desktop/worker/sap_actions.cpp
  src/desktop/worker/spy.cpp
  src/runner/checkpoints/expect_value.cpp
  src/runner/dispatch/pointer_ops.cpp
  src/runner/dispatch/text_entry.cpp
  src/runner/mask/secrets.cpp
  src/runner/proxy/guard_request.cpp
  src/runner/run_context/arg_checks.cpp
  src/runner/script/check/calls.cpp
  src/runner/script/check/checker.cpp
  src/runner/script/check/modules.cpp
  src/runner/script/console_value.cpp
  src/runner/surface/locate.cpp
  src/documents/doc/raw_documents.cpp
  tests/agent/api/api_client_test.cpp
  tests/agent/api/reports_test.cpp
  tests/agent/api/stored_test.cpp
  tests/agent/cases/case_flow_test.cpp
  tests/agent/cases/case_loop_test.cpp
  tests/agent/cases/run_case_test.cpp
  tests/agent/cases/spool_crash_test.cpp
  tests/agent/engines/desktop_engine_test.cpp
  tests/agent/engines/handoff_test.cpp
  tests/agent/engines/live_notice_test.cpp
  tests/agent/engines/markers_test.cpp
  tests/agent/explore/explore_browser_test.cpp
  tests/agent/local/secret_leak_browser_test.cpp
  tests/agent/service/result_queue_test.cpp
  tests/agent/service/service_desktop_test.cpp
  tests/agent/service/service_load_test.cpp
  tests/agent/usage/usage_state_test.cpp
  tests/desktop/apps/launch_test.cpp
  tests/runner/page/commands_test.cpp
  tests/runner/page/input/form_common_test.cpp
  tests/runner/page/input/page_input_test.cpp
  tests/runner/page/input/pointer_test.cpp
  tests/runner/pdf/dict_test.cpp
  tests/runner/api_text/option_checks_test.cpp
  tests/documents/doc/document_test.cpp
  tests/documents/file/browser_checks_test.cpp
  tests/documents/file/desktop_checks_test.cpp
  tests/documents/file/environment_checks_test.cpp
  tests/documents/file/hosts_test.cpp
  tests/documents/file/module_monitor_test.cpp
  tests/documents/file/param_checks_test.cpp
  tests/documents/file/test_checks_test.cpp
  tests/usage/session_desktop_test.cpp)
list(TRANSFORM MENDREL_UNITY_ALONE PREPEND ${CMAKE_SOURCE_DIR}/)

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
