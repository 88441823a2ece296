#include <cstring>

#include "host/console.h"
#include "host/datagram_socket.h"
#include "host/home_files.h"
#include "host/sent_log.h"
#include "kestrix/shared_values.h"
#include "master/directory_text.h"
#include "master/master_link.h"
#include "master/name_cache.h"
#include "util/text.h"
#include "util/ticks.h"
#include "host/step_timer.h"

namespace kx {

namespace {

// Entry number 0 is queried by the host itself: it gets the query text
// under this action name.
constexpr const char* kHostQueryAction = "KX_MASTER_QUERY_THRU_HOST";

void send_through_host(Module& m, HostInterface* host, const char* address, int port, const char* text,
                       int length) {
    if (host == nullptr || host->host_send_to == nullptr) return;
    host->host_send_to(address, port, length, text);
    count_outbound(m.link, m.platform.tick(), static_cast<uint32_t>(length));
}

// Opens the module's socket when the query finds it closed; false when it
// cannot even be created. A failed bind still leaves a socket to send
// through: the system picks its port.
bool ensure_socket(Module& m, HostInterface* host) {
    if (m.datagram_socket >= 0) return true;
    const SocketOpening opened = open_datagram_socket(m);
    if (opened == SocketOpening::not_created) return false;
    if (opened == SocketOpening::bound) drain_datagram_socket(m, host);
    return true;
}

}  // namespace

void run_master_query(Module& m, HostInterface* host, uint32_t now) {
    KX_STEP("master query");
    if (m.settings.lan != 0) return;
    if (elapsed_ticks(now, m.last_master_contact) < int32_t(kMasterQueryIntervalMs)) return;
    m.last_master_contact = now;
    m.master_choice = (m.master_choice + 1) % kMaxDirectoryEntries;

    Directory& directory = m.master.directory;
    if (m.master_choice < 0 || m.master_choice >= directory.count) return;
    DirectoryEntry& entry = directory.entries[m.master_choice];
    if (entry.number == 1) return;

    // A local buffer: opening the socket below drains it into work_buffer.
    char query[kWorkBufferSize + 1];
    int length = format_bounded(query, sizeof query, shared::kMasterQueryFormat, m.random_tag,
                                shared::kMasterQueryNumber);
    if (length < 0) length = int(std::strlen(query));
    char shown[64];
    format_bounded(shown, sizeof shown, shared::kMasterQueryFormat, kSentSecret, shared::kMasterQueryNumber);
    if (entry.number == 0) {
        if (host != nullptr && host->host_action != nullptr) {
            host->host_action(kHostQueryAction, query);
            record_master_datagram(m, "through the host", "master query", shown, length + 1);
        }
        return;
    }
    entry.query_count += 1;
    write_directory(m, home_file(m, kDirectoryFileName), directory);

    char address[16] = {};
    cached_address_text(m, entry.name, address);
    copy_bounded(entry.address, address, kHostNameSize - 1);
    if (entry.address[0] == '\0') {
        console_print(m, 0, "No Master Query Sent - DNS has not yet resolved for %s", entry.name);
        return;
    }
    // Restart requests for a transfer announced through the host go to the
    // master queried last.
    copy_bounded(m.master.reply_address, entry.address, kRestartAddressSize - 1);
    m.master.reply_port = static_cast<uint16_t>(entry.port);

    // Copies: routing what the socket holds may merge directory data and
    // refill the entry's address.
    const int port = entry.port;
    char name[kHostNameSize];
    copy_bounded(name, entry.name, kHostNameSize - 1);
    if (m.settings.net_port != 0) {
        if (ensure_socket(m, host)) {
            char destination[48];
            format_bounded(destination, sizeof destination, "%s:%u", address, unsigned(uint16_t(port)));
            send_datagram(m, m.datagram_socket, query, length + 1, destination);
        }
    } else {
        send_through_host(m, host, address, port, query, length + 1);
    }
    char to[48];
    format_bounded(to, sizeof to, "%s:%u", address, unsigned(uint16_t(port)));
    record_master_datagram(m, to, "master directory query", shown, length + 1);
    length = format_bounded(query, sizeof query, shared::kMasterFilesQueryFormat, m.random_tag,
                            shared::kMasterQueryNumber);
    if (length < 0) length = int(std::strlen(query));
    send_through_host(m, host, address, port, query, length + 1);
    format_bounded(shown, sizeof shown, shared::kMasterFilesQueryFormat, kSentSecret, shared::kMasterQueryNumber);
    record_master_datagram(m, to, "master files query", shown, length + 1);
    console_print(m, 0, "Master Query sent to %s [%s]", name, address);
}

}  // namespace kx
