# Every source file of the project, in one list per subsystem and per
# platform. The module and the suites (CMakeLists.txt, tests/), the peer
# (peer/), the Windows tests and the fuzz build (fuzz/CMakeLists.txt) all
# build from these lists; a new file goes into the list of its folder, and
# a configure of the main build fails on a source file that is in none.
include_guard(GLOBAL)
get_filename_component(KX_SOURCE_ROOT ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)

# kx_source_list(NAME FOLDER FILE...): NAME holds the files of FOLDER (from
# the project's root) as absolute paths.
function(kx_source_list name folder)
  set(files ${ARGN})
  list(TRANSFORM files PREPEND "${KX_SOURCE_ROOT}/${folder}/")
  set(${name} ${files} PARENT_SCOPE)
endfunction()

# ---- The module -------------------------------------------------------------

# What the module and the far ends share without the client core (kxcommon):
# the seeded digest.
kx_source_list(KX_COMMON_SOURCES src/util
  digest.cpp
)

# The export shim: ca and cb, and the process-wide module (kxcl only).
kx_source_list(KX_EXPORT_SOURCES src/host
  exports.cpp
)

# The client core (kxcore), one list per subsystem folder.

# The host record, start-up, frame cycle, console, event queue.
kx_source_list(KX_HOST_SOURCES src/host
  callbacks.cpp
  console.cpp
  cycle.cpp
  datagram_socket.cpp
  entry.cpp
  event_queue.cpp
  host_calls.cpp
  identity.cpp
  module.cpp
  saved_file.cpp
  sent_log.cpp
  startup.cpp
  step_timer.cpp
)

# The server link: framing, message dispatch, cvar checks, queries.
kx_source_list(KX_SERVER_SOURCES src/server
  addressed.cpp
  connect_text.cpp
  console_message.cpp
  cvar_check_line.cpp
  cvar_check_list.cpp
  cvar_evaluation.cpp
  cvar_listing.cpp
  envelope.cpp
  framing.cpp
  handshake.cpp
  inbound.cpp
  link_key.cpp
  message_dispatch.cpp
  protection_inbox.cpp
  queries.cpp
  query_cvar_report.cpp
  query_file_piece.cpp
  query_host_file.cpp
  query_numbers.cpp
  query_searches.cpp
  screenshot_control.cpp
  send_queue.cpp
  status.cpp
  warning.cpp
)

# Packages, transfers and installation, the agent module.
kx_source_list(KX_UPDATE_SOURCES src/update
  agent_module.cpp
  directory_lookup.cpp
  distress.cpp
  install.cpp
  master_transfer.cpp
  package.cpp
  package_reader.cpp
  server_transfer.cpp
  signature.cpp
  signed_library.cpp
  update_files.cpp
  update_key_setting.cpp
  version_floor.cpp
  version_handling.cpp
)

# The master servers' directory, name cache and datagrams.
kx_source_list(KX_MASTER_SOURCES src/master
  directory.cpp
  directory_merge.cpp
  directory_text.cpp
  file_blocks.cpp
  master_query.cpp
  name_cache.cpp
  transfer_table.cpp
)

# Console commands and settings, configuration files, registered names.
kx_source_list(KX_COMMANDS_SOURCES src/commands
  command_dispatch.cpp
  command_table.cpp
  config_files.cpp
  inspection.cpp
  module_commands.cpp
  registered_names.cpp
  registered_names_file.cpp
  registered_names_message.cpp
  server_requests.cpp
  setting_parsers.cpp
)

# Capture, encoding and overlay, delivery.
kx_source_list(KX_SCREENSHOT_SOURCES src/screenshot
  canvas.cpp
  capture.cpp
  capture_parameters.cpp
  capture_step.cpp
  crc32.cpp
  deflate_encoder.cpp
  delivery.cpp
  encode_step.cpp
  fonts.cpp
  host_frame.cpp
  options.cpp
  overlay.cpp
  png_encoder.cpp
  png_writer.cpp
  reports.cpp
  save_local.cpp
  screenshot_image.cpp
  slots.cpp
  surface_capture.cpp
)

# The protection scans.
kx_source_list(KX_PROTECTION_SOURCES src/protection
  code_compare.cpp
  code_diff.cpp
  drive_fingerprint.cpp
  folder_listing.cpp
  injection_checks.cpp
  interposed_functions.cpp
  memory_scan.cpp
  module_scan.cpp
  pattern_search.cpp
  preload_list.cpp
  process_scan.cpp
  scan_answers.cpp
  scheduler.cpp
  signatures.cpp
  unbacked_code.cpp
)

# Text helpers and tokenizer, files, record list, random numbers.
kx_source_list(KX_UTIL_SOURCES src/util
  address.cpp
  arg_list.cpp
  file_name.cpp
  file_text.cpp
  home_spelling.cpp
  lazy_file.cpp
  mt19937.cpp
  real_text.cpp
  record_list.cpp
  secure_random.cpp
  text.cpp
)

set(KX_CORE_SOURCES ${KX_HOST_SOURCES} ${KX_SERVER_SOURCES} ${KX_UPDATE_SOURCES} ${KX_MASTER_SOURCES}
  ${KX_COMMANDS_SOURCES} ${KX_SCREENSHOT_SOURCES} ${KX_PROTECTION_SOURCES} ${KX_UTIL_SOURCES})

# The platform layer: one list per system, and the fake platform of the tests.

kx_source_list(KX_PLATFORM_POSIX_SOURCES src/platform/posix
  fault_guard.cpp
  file_replace.cpp
  page_memory.cpp
  posix_platform.cpp
  real_path.cpp
  scan_sources.cpp
  verified_library.cpp
  x11_display.cpp
)

kx_source_list(KX_PLATFORM_WIN32_SOURCES src/platform/win32
  fault_guard.cpp
  file_replace.cpp
  page_memory.cpp
  real_path.cpp
  win32_display.cpp
  win32_platform.cpp
  win32_hooks.cpp
  win32_scans.cpp
  win32_sockets.cpp
)

kx_source_list(KX_PLATFORM_FAKE_SOURCES src/platform/fake
  fake_display.cpp
  fake_platform.cpp
  fake_scans.cpp
  memory_files.cpp
)

# The system's platform of this build.
if(WIN32)
  set(KX_PLATFORM_SOURCES ${KX_PLATFORM_WIN32_SOURCES})
else()
  set(KX_PLATFORM_SOURCES ${KX_PLATFORM_POSIX_SOURCES})
endif()

# ---- The far ends -----------------------------------------------------------

# The embeddable library of the game server's and the master's side.
kx_source_list(KX_PEER_SOURCES peer
  answers.cpp
  master.cpp
  messages.cpp
  mt19937.cpp
  player_requests.cpp
  queries.cpp
  reply_budget.cpp
  scans.cpp
  screenshot_receiver.cpp
  server_link.cpp
  update_delivery.cpp
  update_package.cpp
  wire.cpp
)

# The server SDK: the session engine and its C API (server/).
kx_source_list(KX_SERVER_SOURCES server
  c_api.cpp
  engine.cpp
  package_cache.cpp
  rules.cpp
  signatures.cpp
)

# ---- The suites -------------------------------------------------------------

# The test host and its helpers, shared by every test.
kx_source_list(KX_TEST_SUPPORT_SOURCES tests/support
  fake_host.cpp
  png_file.cpp
  x11_window.cpp
)

# The tests' own system calls, one seam file per system.
kx_source_list(KX_TEST_SUPPORT_POSIX_SOURCES tests/support/posix
  os_seam.cpp
)
kx_source_list(KX_TEST_SUPPORT_WIN32_SOURCES tests/support/win32
  os_seam.cpp
)

# The tests that run on every system: a test file beside each source file,
# in the folders of src/.
kx_source_list(KX_TEST_SOURCES tests
  commands/command_dispatch_test.cpp
  commands/command_reference_test.cpp
  commands/command_table_test.cpp
  commands/completion_test.cpp
  commands/config_files_test.cpp
  commands/inspection_test.cpp
  commands/registered_names_file_test.cpp
  commands/registered_names_message_test.cpp
  commands/registered_names_test.cpp
  commands/server_requests_test.cpp
  host/console_test.cpp
  host/cycle_test.cpp
  host/entry_test.cpp
  host/event_queue_test.cpp
  host/raw_record_test.cpp
  host/saved_file_test.cpp
  host/sent_log_test.cpp
  host/startup_test.cpp
  master/directory_merge_test.cpp
  master/directory_text_test.cpp
  master/file_blocks_test.cpp
  master/master_query_test.cpp
  master/name_cache_test.cpp
  peer/answers_test.cpp
  peer/conversation_test.cpp
  peer/master_test.cpp
  peer/queries_test.cpp
  peer/scans_test.cpp
  peer/screenshot_receiver_test.cpp
  peer/server_link_test.cpp
  peer/wire_test.cpp
  platform/fake_files_test.cpp
  platform/fake_platform_test.cpp
  platform/platform_contract_test.cpp
  platform/system_random_test.cpp
  protection/scans_test.cpp
  protection/signatures_test.cpp
  screenshot/canvas_test.cpp
  screenshot/capture_parameters_test.cpp
  screenshot/capture_step_test.cpp
  screenshot/deflate_encoder_test.cpp
  screenshot/delivery_test.cpp
  screenshot/host_frame_test.cpp
  screenshot/options_test.cpp
  screenshot/png_encoder_test.cpp
  screenshot/save_local_test.cpp
  screenshot/slots_test.cpp
  screenshot/surface_capture_test.cpp
  server/connect_text_test.cpp
  server/cvar_check_line_test.cpp
  server/cvar_check_list_test.cpp
  server/cvar_evaluation_test.cpp
  server/cvar_listing_test.cpp
  server/envelope_test.cpp
  server/framing_test.cpp
  server/privacy_document_test.cpp
  server/handshake_test.cpp
  server/inbound_test.cpp
  server/link_key_test.cpp
  server/message_dispatch_test.cpp
  server/queries_test.cpp
  server/query_cvar_report_test.cpp
  server/query_file_piece_test.cpp
  server/query_host_file_test.cpp
  server/query_numbers_test.cpp
  server/query_searches_test.cpp
  server/send_queue_test.cpp
  tools/kxpack_test.cpp
  update/agent_test.cpp
  update/agent_update_end_to_end_test.cpp
  update/install_test.cpp
  update/master_transfer_test.cpp
  update/package_test.cpp
  update/planted_agent_test.cpp
  update/server_transfer_test.cpp
  update/update_key_setting_test.cpp
  update/version_handling_test.cpp
  util/address_test.cpp
  util/arg_list_test.cpp
  util/byte_reader_test.cpp
  util/digest_test.cpp
  util/file_name_test.cpp
  util/home_spelling_test.cpp
  util/lazy_file_test.cpp
  util/mt19937_test.cpp
  util/real_text_test.cpp
  util/record_list_test.cpp
  util/text_test.cpp
  util/ticks_test.cpp
)

# Tests of the Linux pieces (the POSIX platform, its fault guard, real paths,
# sockets and X11 display, the module as a .so with Linux path rules), of
# the reference servers and /proc, and of the saved page in the Linux
# Chromium.
kx_source_list(KX_TEST_POSIX_SOURCES tests
  protection/code_compare_test.cpp
  host/datagram_loopback_test.cpp
  host/shared_library_test.cpp
  master/master_loopback_test.cpp
  peer/screenshot_receiver_flood_test.cpp
  platform/fault_guard_test.cpp
  platform/posix_platform_test.cpp
  platform/real_path_test.cpp
  platform/x11_display_test.cpp
  screenshot/saved_page_browser_test.cpp
  sdk/engine_test.cpp
  sdk/hostile_client_test.cpp
  sdk/rules_test.cpp
  sdk/signatures_test.cpp
  tools/kxmaster_test.cpp
  tools/kxserver_test.cpp
)

# Their Windows counterparts, and the module over real Windows files.
kx_source_list(KX_TEST_WIN32_SOURCES tests/platform/win32
  code_compare_test.cpp
  configuration_names_test.cpp
  cycle_fault_test.cpp
  device_names_test.cpp
  double_byte_test.cpp
  fault_guard_test.cpp
  module_dll_test.cpp
  real_files.cpp
  win32_display_test.cpp
  win32_platform_test.cpp
)
# The small DLL that the Windows platform tests load and call.
kx_source_list(KX_TEST_WIN32_PROBE_SOURCES tests/platform/win32
  probe_library.cpp
)

# The C99 example host for integrators (tests/CMakeLists.txt builds it).
kx_source_list(KX_EXAMPLE_HOST_C_SOURCES examples/host_c
  host.c
)

# ---- The check --------------------------------------------------------------

# Fails the configure on a source file that no list above names: such a
# file would be left out of every build without a word.
function(kx_check_source_lists)
  file(GLOB_RECURSE on_disk CONFIGURE_DEPENDS RELATIVE ${KX_SOURCE_ROOT}
    ${KX_SOURCE_ROOT}/src/*.cpp ${KX_SOURCE_ROOT}/peer/*.cpp ${KX_SOURCE_ROOT}/server/*.cpp ${KX_SOURCE_ROOT}/tests/*_test.cpp
    ${KX_SOURCE_ROOT}/tests/support/*.cpp ${KX_SOURCE_ROOT}/tests/platform/win32/*.cpp)
  set(listed ${KX_COMMON_SOURCES} ${KX_EXPORT_SOURCES} ${KX_CORE_SOURCES} ${KX_PLATFORM_POSIX_SOURCES}
    ${KX_PLATFORM_WIN32_SOURCES} ${KX_PLATFORM_FAKE_SOURCES} ${KX_PEER_SOURCES} ${KX_SERVER_SOURCES} ${KX_TEST_SUPPORT_SOURCES}
    ${KX_TEST_SUPPORT_POSIX_SOURCES} ${KX_TEST_SUPPORT_WIN32_SOURCES} ${KX_TEST_SOURCES}
    ${KX_TEST_POSIX_SOURCES} ${KX_TEST_WIN32_SOURCES} ${KX_TEST_WIN32_PROBE_SOURCES})
  set(missing "")
  foreach(file ${on_disk})
    if(NOT "${KX_SOURCE_ROOT}/${file}" IN_LIST listed)
      list(APPEND missing ${file})
    endif()
  endforeach()
  if(missing)
    list(JOIN missing "\n  " missing_text)
    message(FATAL_ERROR "cmake/sources.cmake names no list for:\n  ${missing_text}")
  endif()
endfunction()
