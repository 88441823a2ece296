# The Windows test build (its sources: KX_TEST_WIN32_SOURCES in
# cmake/sources.cmake): a library for the loading tests, the suite as one
# program run under Wine (scripts/wine_run.sh, the presets' emulator),
# the module's export and import tables, and the reference host under Wine.

# A small DLL that the platform loads and calls, as it does the agent.
add_library(kx_probe_library SHARED ${KX_TEST_WIN32_PROBE_SOURCES})
set_target_properties(kx_probe_library PROPERTIES PREFIX "")
add_dependencies(kx_tests kx_probe_library)
target_compile_definitions(kx_tests PRIVATE
  KX_PROBE_LIBRARY_PATH="${KX_BUILD_ROOT}$<TARGET_FILE:kx_probe_library>")

# One Wine process for the whole suite: starting Wine costs more than most
# tests. The run passes only with exit status 0 and GoogleTest's summary
# line, so a Wine that ran nothing cannot pass. The tests of the double-byte
# code page run in a process of their own in the Japanese locale, where
# Wine's ANSI code page is 932 (they fail under any other); the two never
# run at once, as the end of one may stop the prefix's other programs.
add_test(NAME kx_tests COMMAND kx_tests --gtest_filter=-Win32DoubleByte*)
set_tests_properties(kx_tests PROPERTIES
  ENVIRONMENT "KX_WINE_EXPECT=^\\[  PASSED  \\] [1-9][0-9]* tests?"
  FAIL_REGULAR_EXPRESSION "\\[  FAILED  \\]"
  TIMEOUT 900 RESOURCE_LOCK kx_wine_suite)
add_test(NAME kx_tests_cp932 COMMAND kx_tests --gtest_filter=Win32DoubleByte*)
set_tests_properties(kx_tests_cp932 PROPERTIES
  ENVIRONMENT "KX_WINE_LOCALE=ja_JP.UTF-8;KX_WINE_EXPECT=^\\[  PASSED  \\] [1-9][0-9]* tests?"
  FAIL_REGULAR_EXPRESSION "\\[  FAILED  \\]"
  TIMEOUT 300 RESOURCE_LOCK kx_wine_suite)

add_test(NAME module_dll_tables
  COMMAND ${CMAKE_SOURCE_DIR}/scripts/check_dll_tables.sh $<TARGET_FILE:kxcl> ${CMAKE_OBJDUMP})

# The shipping preset optimises everything; the test program itself need not
# be, and GCC 12's -O2 bounds warnings misfire on inlined library code in
# 32-bit test sources.
if(CMAKE_BUILD_TYPE STREQUAL "Release")
  target_compile_options(kx_tests PRIVATE -O0)
endif()

# Under Wine: the Windows host loads the module and runs frames; and, given
# a Linux build with the reference servers and the package maker
# (KX_LINUX_BUILD_DIR, as scripts/test_windows.sh passes it), plays the
# whole end-to-end session of scripts/session.sh against them over loopback.
# Each run passes only on a line that the module printed, as Wine can exit 0
# having run nothing.
if(CMAKE_CROSSCOMPILING)
  # LAN mode: the module looks up no master server name.
  file(WRITE ${CMAKE_BINARY_DIR}/tools/kxhost/home/kxcl.cfg "KX_LAN 1\r\n")
  add_test(NAME kxhost_runs_the_module
    COMMAND kxhost --module Z:$<TARGET_FILE:kxcl> --home Z:${CMAKE_BINARY_DIR}/tools/kxhost/home
            --config Z:${CMAKE_SOURCE_DIR}/tools/kxhost/wine/player.cfg --frames 120)
  set_tests_properties(kxhost_runs_the_module PROPERTIES
    ENVIRONMENT "KX_WINE_EXPECT=^Kestrix Client: Kestrix Client \\(v[0-9.]+ \\| [A-Z0-9]+\\) Enabled"
    TIMEOUT 120)

  set(KX_LINUX_BUILD_DIR "" CACHE PATH
      "A Linux build with kxserver, kxmaster and kxpack, for the session of the Windows host under Wine")
  if(KX_LINUX_BUILD_DIR)
    # The session script runs the host through scripts/wine_run.sh itself.
    add_test(NAME e2e_session_windows_host
      COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/session.sh ${KX_LINUX_BUILD_DIR}
              ${CMAKE_BINARY_DIR}/tools/kxhost/session ${CMAKE_BINARY_DIR})
    set_tests_properties(e2e_session_windows_host PROPERTIES
      TIMEOUT 240 FAIL_REGULAR_EXPRESSION "FAIL")
    # No finding without the cheat, no listing outside the game's folder,
    # and the host under a debugger reported.
    add_test(NAME e2e_scans_windows_host
      COMMAND bash ${CMAKE_SOURCE_DIR}/tests/e2e/scans.sh ${KX_LINUX_BUILD_DIR} ${CMAKE_BINARY_DIR})
    set_tests_properties(e2e_scans_windows_host PROPERTIES
      TIMEOUT 300 PASS_REGULAR_EXPRESSION "ok    " FAIL_REGULAR_EXPRESSION "FAIL")
  endif()
endif()
