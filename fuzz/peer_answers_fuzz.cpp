// The game server's readers of client answers take whatever a client sends.
#include <cstdint>

#include "kxpeer/answers.h"
#include "kxpeer/player_requests.h"
#include "kxpeer/scans.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const kx::peer::Bytes message(data, data + size);
    (void)kx::peer::parse_cvar_report(message);
    (void)kx::peer::parse_binding_list(message);
    (void)kx::peer::parse_name_list(message);
    (void)kx::peer::parse_file_piece_answer(message);
    (void)kx::peer::parse_host_file_answer(message);
    (void)kx::peer::parse_number_answer(message);
    (void)kx::peer::parse_last_check_status(message);
    (void)kx::peer::parse_random_status(message);
    (void)kx::peer::parse_cvar_list_request(message);
    (void)kx::peer::parse_registered_names(message);
    (void)kx::peer::parse_player_request(message, size % 2 == 0);
    if (const auto finding = kx::peer::parse_scan_finding(message)) {
        (void)kx::peer::parse_pattern_finding(*finding);
        (void)kx::peer::parse_code_finding(*finding);
        (void)kx::peer::parse_program_finding(*finding);
    }
    (void)kx::peer::parse_interposed_result(message);
    (void)kx::peer::parse_signature_answer(message);
    (void)kx::peer::parse_scan_result(message);
    (void)kx::peer::parse_module_scan_result(message);
    (void)kx::peer::parse_module_list(message);
    (void)kx::peer::parse_module_facts(message);
    (void)kx::peer::parse_memory_scan_result(message);
    (void)kx::peer::parse_tracer_result(message);
    (void)kx::peer::parse_preload_result(message);
    (void)kx::peer::parse_writable_code_result(message);
    (void)kx::peer::parse_code_diff_result(message);
    (void)kx::peer::parse_process_scan_result(message);
    (void)kx::peer::parse_driver_result(message);
    (void)kx::peer::parse_full_scan_result(message);
    (void)kx::peer::parse_signature_summary(message);
    (void)kx::peer::parse_memory_digest(message);
    (void)kx::peer::parse_drive_fingerprint(message);
    (void)kx::peer::parse_folder_listing(message);
    return 0;
}
