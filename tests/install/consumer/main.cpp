// A game server built against the installed package alone: it loads the
// installed module as a host would and checks, through the peer library,
// that both ends derive the same link key, that frames open with their check
// value, and that the peer's digest and compression work once linked.
#if __has_include("util/digest.h") || __has_include("host/module.h")
#error "the client core's sources are on the consumer's include path"
#endif

#include <dlfcn.h>

#include <cstdio>
#include <string>

#include "kestrix/host.h"
#include "kestrix/shared_values.h"
#include "kxpeer/master.h"
#include "kxpeer/messages.h"
#include "kxpeer/server_link.h"
#include "kxpeer/update.h"
#include "kxpeer/wire.h"

namespace {

int failures = 0;

void check(bool ok, const char* what) {
    std::printf("%s %s\n", ok ? "ok   " : "FAIL ", what);
    if (!ok) ++failures;
}

std::string hex_of(const std::array<uint8_t, 16>& digest) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (uint8_t byte : digest) {
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    return text;
}

}  // namespace

int main() {
    using namespace kx::peer;

    void* module = dlopen(KX_MODULE_FILE, RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        std::printf("FAIL cannot load %s: %s\n", KX_MODULE_FILE, dlerror());
        return 1;
    }
    auto cb = reinterpret_cast<kx_cb_fn>(dlsym(module, "cb"));
    check(cb != nullptr && dlsym(module, "ca") != nullptr, "the installed module exports ca and cb");
    if (cb == nullptr) return 1;
    check(cb(nullptr, KX_CB_VERSION, 0, 0, 0) == KX_MODULE_VERSION, "the module reports the header's version");

    VersionInfo version;
    version.link_numbers = {48151, 62342, 1234567, 0x00C0FFEE};
    ServerLink link(version);
    const char* numbers = "k 48151 62342 1234567 12648430";
    auto module_key = reinterpret_cast<const char*>(cb(nullptr, KX_CB_LINK_KEY, 0, reinterpret_cast<kx_word>(numbers), 0));
    check(module_key != nullptr && link.key() == module_key && !link.key().empty(),
          "the module and the peer derive the same link key");
    auto modulus = reinterpret_cast<const uint32_t*>(cb(nullptr, KX_CB_ENVELOPE_MODULUS, 0, 0, 0));
    check(modulus != nullptr && *modulus == kx::shared::kEnvelopeModulus, "both read the shared envelope modulus");

    const Bytes message = console_message("hello from the server", false);
    Bytes frame = enciphered_frame(link.key(), message);
    ClientFrame opened = open_client_frame(frame, link.key());
    check(opened.status == FrameStatus::ok && opened.kind == 'E' && opened.message == message,
          "an enciphered frame opens with its check value");
    frame.back() ^= 1;
    check(open_client_frame(frame, link.key()).status == FrameStatus::bad_check_value,
          "a changed byte fails the check value");

    const std::string abc = "abc";
    check(md5_hex(Bytes(abc.begin(), abc.end())) == "900150983CD24FB0D6963F7D28E17F72", "MD5 of \"abc\"");
    const Bytes content(4096, 'k');
    const MasterFile file = make_master_file("kxcl.db", content, true);
    check(file.sent.size() < content.size() && file.full_size == content.size() &&
              hex_of(file.digest) == md5_hex(file.sent),
          "a master file is compressed and digested as sent");

    dlclose(module);
    if (failures != 0) return 1;
    std::printf("ok    the consumer built on the installed package\n");
    return 0;
}
