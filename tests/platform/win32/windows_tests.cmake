# The Windows test build: a library for the loading tests, the suite as one
# program run under Wine (scripts/wine_run.sh, the presets' emulator), and
# the module's export and import tables.

# A small DLL that the platform loads and calls, as it does the agent.
add_library(kx_probe_library SHARED ${CMAKE_CURRENT_LIST_DIR}/probe_library.cpp)
set_target_properties(kx_probe_library PROPERTIES PREFIX "")
add_dependencies(kx_tests kx_probe_library)
target_compile_definitions(kx_tests PRIVATE
  KX_PROBE_LIBRARY_PATH="${KX_BUILD_ROOT}$<TARGET_FILE:kx_probe_library>")

# One Wine process for the whole suite: starting Wine costs more than most
# tests. The run passes only with exit status 0 and GoogleTest's summary
# line, so a Wine that ran nothing cannot pass.
add_test(NAME kx_tests COMMAND kx_tests)
set_tests_properties(kx_tests PROPERTIES
  ENVIRONMENT "KX_WINE_EXPECT=^\\[  PASSED  \\] [1-9][0-9]* tests?"
  FAIL_REGULAR_EXPRESSION "\\[  FAILED  \\]"
  TIMEOUT 900)

add_test(NAME module_dll_tables
  COMMAND ${CMAKE_SOURCE_DIR}/scripts/check_dll_tables.sh $<TARGET_FILE:kxcl> ${CMAKE_OBJDUMP})

# The shipping preset optimises everything; the test program itself need not
# be, and GCC 12's -O2 bounds warnings misfire on inlined library code in
# 32-bit test sources.
if(CMAKE_BUILD_TYPE STREQUAL "Release")
  target_compile_options(kx_tests PRIVATE -O0)
endif()
