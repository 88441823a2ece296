#include "host/entry.h"

#include "commands/command_dispatch.h"
#include "commands/config_files.h"
#include "host/console.h"
#include "host/cycle.h"
#include "host/home_files.h"
#include "host/host_calls.h"
#include "host/startup.h"
#include "kestrix/shared_values.h"
#include "master/directory.h"
#include "server/link_key.h"
#include "util/arg_list.h"
#include "util/text.h"
#include "host/step_timer.h"

namespace kx {

const uint32_t kEnvelopeExponentWord = shared::kEnvelopeExponent;
const uint32_t kEnvelopeModulusWord = shared::kEnvelopeModulus;

const char* module_ca(Module& m, HostInterface* host, int budget) {
    // Without a record there is nothing to bind to, print to or call back:
    // refused before anything changes.
    if (host == nullptr) return kInitFailedText;
    KX_CALL("ca");
    m.host = host;
    if (budget < 0) {
        run_newest_event(m, host);
        return nullptr;
    }
    // Checked here first: most calls are throttled ones, and start-up's
    // frame is costly to enter only to find the module started.
    if (!m.initialised && !ensure_started(m, host)) return kInitFailedText;
    run_frame_cycle(m, host, budget);
    return nullptr;
}

namespace {

kx_word text_result(const char* text) { return reinterpret_cast<kx_word>(text); }

kx_word post_event(Module& m, HostInterface* host, int number, kx_word a, kx_word b, kx_word c) {
    // Refused like ca: the known record stays the current one.
    if (host == nullptr) return text_result(kInitFailedText);
    m.host = host;
    if (!ensure_started(m, host)) {
        console_print(m, 0, "(A) %s", "Kestrix Client start-up failed");
        return text_result(kInitFailedText);
    }
    const char* result = queue_event(m.events, number, static_cast<int32_t>(a),
                                     reinterpret_cast<const void*>(b), static_cast<int32_t>(c));
    if (result == nullptr && number == KX_CB_EVENT_CONSOLE) m.last_cycle_tick = 0;
    return text_result(result);
}

kx_word link_key_query(Module& m, kx_word b) {
    const char* text = reinterpret_cast<const char*>(b);
    uint32_t numbers[4] = {};
    if (text != nullptr) {
        // Non-terminating: the host's text stays as it was.
        ArgList args(const_cast<char*>(text), false);
        for (int i = 0; i < 4; ++i) numbers[i] = static_cast<uint32_t>(parse_decimal(args.word(i + 1)));
    }
    return text_result(make_link_key_from(m, numbers));
}

kx_word switch_on(Module& m) {
    HostInterface* host = m.host;
    if (host == nullptr) return 0;
    host_do(host, "set_cl_kestrix", "1");
    bool was_enabled = m.enabled;
    m.enabled = true;
    if (!was_enabled) {
        copy_bounded(host->console_prefix, kDefaultConsolePrefix, KX_CONSOLE_PREFIX_SIZE - 1);
        load_directory(m, home_file(m, kDirectoryFileName));
        // The host switching the module on: its start-up, later.
        const LineOrigin origin(m.commands, true);
        load_config(m, host, kConfigFileName, 0, 0);
        load_config(m, host, kSystemConfigFileName, 0, 0);
    }
    return 0;
}

kx_word is_active(Module& m) {
    if (m.host == nullptr) return 0;
    char value[kHostTextSize];
    read_cvar(m.host, "cl_kestrix", value);
    return (value[0] == '1' && m.enabled) ? 1 : 0;
}

}  // namespace

kx_word module_cb(Module& m, HostInterface* host, int number, kx_word a, kx_word b, kx_word c) {
    if (number <= KX_CB_EVENT_MAX) return post_event(m, host, number, a, b, c);
    switch (number) {
        case KX_CB_VERSION:
            return KX_MODULE_VERSION;
        case KX_CB_LINK_KEY:
            return link_key_query(m, b);
        case KX_CB_CONST_19:
        case KX_CB_CONST_20:
        case KX_CB_CONST_21:
            return 90000;
        case KX_CB_CONST_22:
            return 4;
        case KX_CB_ENVELOPE_EXPONENT:
            return reinterpret_cast<kx_word>(&kEnvelopeExponentWord);
        case KX_CB_ENVELOPE_MODULUS:
            return reinterpret_cast<kx_word>(&kEnvelopeModulusWord);
        case KX_CB_COMPLETE: {
            static const char empty[1] = "";
            if (m.host == nullptr) return text_result(empty);
            char* text = reinterpret_cast<char*>(b);
            if (text != nullptr) complete_command(m, m.host, text);
            return 0;
        }
        case KX_CB_MASK_LINE: {
            // The tables alone decide: no host record is needed.
            char* text = reinterpret_cast<char*>(b);
            return a > 0 ? mask_shown_line(text, static_cast<size_t>(a)) : 0;
        }
        case KX_CB_IS_ACTIVE:
            return is_active(m);
        case KX_CB_ENABLE:
            return switch_on(m);
        case KX_CB_DISABLE_NEXT:
            if (m.host != nullptr) {
                host_do(m.host, "set_cl_kestrix", "0");
                console_print(m, 0, "%s", "The Kestrix Client will be disabled the NEXT TIME upon startup.");
            }
            return 0;
        case KX_CB_ENABLED_STATE:
            return (m.enabled && m.host != nullptr) ? 0 : -2;
        case KX_CB_PROTECTION:
            return 1;  // no protection driver on this platform
        default:
            return 0;
    }
}

}  // namespace kx
