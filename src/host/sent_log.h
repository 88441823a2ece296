// What the module sent to the game server and to the master servers, for
// the player to read (kx_SentList): the latest kSentLogSlots messages in
// fixed slots, kept in memory only. A message that holds a secret (a
// password digest, the master tag) keeps its kind and size but shows
// "(secret)" in the secret's place.
#pragma once

#include <cstdint>

namespace kx {

struct Module;

inline constexpr int kSentLogSlots = 32;
inline constexpr int kSentTextLength = 72;  // readable part kept per message
inline constexpr const char* kSentSecret = "(secret)";

enum class SentState : uint8_t { sent, waiting, dropped };

struct SentRecord {
    uint32_t number = 0;      // 1 for the first message the module sent; 0 marks a free slot
    uint32_t at = 0;          // tick when sent (or queued)
    int32_t size = 0;         // the message's bytes before framing (all of them when repeated)
    uint32_t repeats = 1;     // a screenshot's pieces and repeated headers share one record
    char to[48] = {};         // "server ADDRESS:PORT", "master ADDRESS:PORT", "2 masters"
    SentState state = SentState::sent;
    char kind[32] = {};
    char text[kSentTextLength + 1] = {};
};

struct SentLog {
    SentRecord slots[kSentLogSlots];
    uint32_t count = 0;  // messages recorded since the module started
    uint32_t upload_record = 0;  // the record of the pieces of the upload under way
    uint8_t upload_kind = 0;     // its image kind letter
    uint32_t header_record = 0;  // the record of the latest upload header
};

// Records a message to the game server, before the envelope and the frame;
// returns its number, for a queued message to be marked sent later.
uint32_t record_server_message(Module& m, const uint8_t* message, int length, SentState state);
// A queued message has left (or was dropped) after its delay.
void mark_sent_message(Module& m, uint32_t number, bool transmitted);
// Records a datagram to a master server (to: "ADDRESS:PORT", or what stands
// for several). The text, its secret tag replaced.
void record_master_datagram(Module& m, const char* to, const char* kind, const char* text, int size);

// The kind of a message to the game server as a player reads it, and
// whether its readable part holds a secret; text gets the readable part.
const char* describe_server_message(const uint8_t* message, int length, char* text, int text_size);

// A scan selector as the player reads it ("memory scan"); null when unknown.
const char* scan_display_name(uint8_t selector);

// Prints the records, oldest first (kx_SentList).
void print_sent_log(Module& m);

}  // namespace kx
