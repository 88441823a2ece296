// Values that the client module and the far ends (game server, master
// server) must agree on. The module and peer/ both read this header; tests
// of the protocol take their constants from here and never restate them.
#pragma once

#include <cstdint>

namespace kx::shared {

// Seeded digest: each MD5 chaining word starts at its usual value plus
// seed * its multiplier (mod 2^32).
inline constexpr uint32_t kDigestSeedMultipliers[4] = {0x9E3779B1u, 0x85EBCA77u, 0xC2B2AE3Du, 0x27D4EB2Fu};

// Secure envelope: b = a^exponent mod modulus, computed in 32-bit unsigned
// arithmetic, so the modulus stays below 2^16.
inline constexpr uint32_t kEnvelopeExponent = 17;
inline constexpr uint32_t kEnvelopeModulus = 65521;

// The half-minute hello to the master server: random tag, then 67.
inline constexpr const char* kMasterHelloFormat = "kxhello %s %d";

// Server link frames and messages.
inline constexpr int kMaxMessageLength = 1100;     // longest message either way
inline constexpr int kPlainHeaderLength = 8;       // "KX_P", session id (LE)
inline constexpr int kEncipheredHeaderLength = 10; // "KX_E", check value (BE), length (BE)

// Server message kinds: the first byte of a message from the game server.
// src/server/message_dispatch.cpp hands each kind to its handler, in the
// file named beside it; peer/messages.cpp builds them.
enum ServerMessageKind : uint8_t {
    kServerUploadCommand = 1,         // upload a screenshot slot: server/screenshot_control.cpp
    kServerAddressed = 3,             // an inner message for one player: server/addressed.cpp
    kServerHostAction = 8,            // the host-action trigger: server/console_message.cpp
    kServerProtectionChallenge = 9,   // kept for the protection checks: server/protection_inbox.cpp
    kServerConsoleText = 'A',         // a line for the player's console: server/console_message.cpp
    kServerQuery = 'B',               // a query selector (below): server/queries.cpp
    kServerVersion = 'C',             // version, identifier, link numbers: server/handshake.cpp
    kServerFileAnnouncement = 'G',    // a file transfer begins: update/server_transfer.cpp
    kServerFilePiece = 'H',           // one piece of it: update/server_transfer.cpp
    kServerScreenshotRequest = 'I',   // take a screenshot: server/screenshot_control.cpp
    kServerCvarChecks = 'K',          // required cvar ranges: server/cvar_check_list.cpp
    kServerAgentRequest = 'N',        // for the agent module: update/agent_module.cpp
    kServerScreenshotRestart = 'O',   // resend an upload from a piece: server/screenshot_control.cpp
    kServerScanSignatures = 'S',      // signature records of the scans: protection/scheduler.cpp
};

// Check value of an enciphered frame: sum = seed; for each message byte i
// (signed 8-bit) sum += (byte + addend) * multiplier + i, wrapping at 2^32.
inline constexpr uint32_t kCheckSeed = 0x2545F491u;
inline constexpr int32_t kCheckAddend = 0x3B;
inline constexpr uint32_t kCheckMultiplier = 0x01000193u;

// Link key: the 32 hex digits of the seeded digest of kLinkKeyText, cut to
// kLinkKeyLength characters; character i then becomes (8-bit arithmetic,
// n0..n3 = low bytes of the four link numbers)
//   v = c * kLinkMixChar + i * kLinkMixIndex;  v ^= n0;  v += n1;  v ^= n2 + i;  v += n3;
// and a result of 0 becomes kLinkMixZero.
inline constexpr const char* kLinkKeyText = "Kestrix link key 1289";
inline constexpr uint32_t kLinkKeySeed = 0x6B786C6Bu;
inline constexpr int kLinkKeyLength = 30;
inline constexpr uint8_t kLinkMixChar = 0x1D;
inline constexpr uint8_t kLinkMixIndex = 0x35;
inline constexpr uint8_t kLinkMixZero = 0x5A;

// Secure envelope: kind byte, then b (LE), a (LE), a (LE), the message whole
// (a text with its NUL); everything from byte 5 on is XORed with the MT19937
// (1998 seeding) stream seeded with a, taking bits 7..14 of each tempered
// output.
inline constexpr uint8_t kEnvelopeKind = 7;
inline constexpr int kEnvelopeHeaderLength = 13;
inline constexpr int kEnvelopeMaxText = 1085;      // longer texts travel unwrapped

// Client answers. A status reply formats 84 and the status number; the
// acknowledgement of a version message formats 68 and 119.
inline constexpr const char* kStatusReplyFormat = "%c%d";
inline constexpr int kStatusReplyKind = 84;
inline constexpr const char* kAcknowledgementFormat = "%c%d";
inline constexpr int kAcknowledgementKind = 68;
inline constexpr int kAcknowledgementValue = 119;
inline constexpr uint8_t kIdentifierAnswerKind = 'J';  // 'J', session id (LE), player id, NUL

// Addressed message: byte i of the text is XORed with
// (low byte of link number 3) * (i + offset) + id[i mod id length].
inline constexpr int kAddressedMaskOffset = 3;
inline constexpr int kAddressedMinServerVersion = 1092;

// Server message texts that the module recognises.
inline constexpr const char* kConsoleMarker = "*KXMSG*:";          // 8 characters: logged console message
inline constexpr const char* kHostActionTrigger = "kx_hostcall";   // 11 characters
inline constexpr const char* kRestartPrefix = "PNG";

// Player-to-server messages: NUL-terminated text sent with its NUL, the kind
// letters first, then the argument of the command (the rest of its line).
inline constexpr const char* kPlayerListPrefix = "BD ";     // kx_Plist
inline constexpr const char* kAdminListPrefix = "BT";       // KX_ALIST
inline constexpr const char* kCvarValuePrefix = "BB";       // kx_CvarVal, KX_CVAR=
inline constexpr const char* kPowerPrefix = "BJ ";          // kx_Power
inline constexpr const char* kServerRequestPrefix = "BR ";  // KX_SREQ
inline constexpr const char* kKickVotePrefix = "U";         // kx_Kick
inline constexpr const char* kRconPrefix = "V";             // KX_RCON
inline constexpr const char* kRelayPrefix = "A";            // "kx_ypg_" lines, the whole line
inline constexpr int kPlayerMessageSize = 256;              // NUL included; relayed lines fill up to kMaxMessageLength

// Screenshots to the game server. The announcement of an encoded screenshot
// and the failure report are text messages of kind 1:
//   announcement: kind, sequence, separator, MD5 of the PNG file (32
//                 upper-case digits), separator, the three foreground counters
//   failure:      kind, sequence, the failure texts, the three counters
// The counters are the scheduler's runs, its runs with the game window
// behind, and the changes between the two.
inline constexpr uint8_t kScreenshotReportKind = 1;
inline constexpr const char* kScreenshotKindFormat = "%c";
inline constexpr const char* kScreenshotSequenceFormat = "%lu";
inline constexpr char kScreenshotSeparator = ' ';
inline constexpr const char* kScreenshotFailureTexts[3] = {" ", "NOIMAGE", " "};
inline constexpr const char* kScreenshotCountersFormat = "%lu %lu %lu";

// The upload: a header 'G' (text: length, MD5, image kind letter, file name),
// then pieces 'H': piece number (16-bit big-endian), image kind letter and
// up to kScreenshotPieceSize bytes of the file.
inline constexpr uint8_t kScreenshotHeaderKind = 'G';
inline constexpr const char* kScreenshotHeaderFormat =
    "%c%lu %02X%02X%02X%02X%02X%02X%02X%02X%02X%02X%02X%02X%02X%02X%02X%02X %c%s";
inline constexpr uint8_t kScreenshotPieceKind = 'H';
inline constexpr int kScreenshotPieceSize = 1024;
inline constexpr int kScreenshotPieceHeader = 4;           // kind, piece number, image kind
inline constexpr const char* kUploadNameFormat = "kx%06d.png";  // from the request number
// What a screenshot request uploads unless told otherwise: every piece.
inline constexpr const char* kDefaultUploadCommand = "* ";

// Longest identifier the server may assign (word 8 of the version message,
// cut there by the client), and the most file content one 'H' piece carries.
inline constexpr int kMaxAssignedIdLength = 32;
inline constexpr int kFilePieceLength = 1024;

// Server-required cvar checks ('K'). One check per line, lines end in "\n":
//   <number> <cvar name> in|out <bound> <bound>
//   <number> <cvar name> include|exclude <text>
// and a line holding only a number ends the list with the count of checks.
// A message whose text ends right after a line break also ends the list; a
// last line without its break is ignored and asked for again.
inline constexpr const char* kRelationInside = "in";
inline constexpr const char* kRelationOutside = "out";
inline constexpr const char* kRelationInclude = "include";
inline constexpr const char* kRelationExclude = "exclude";
inline constexpr int kCvarCheckNameLength = 63;
inline constexpr int kCvarCheckTextLength = 63;
// While the list is incomplete the client asks for it: 66, 67 and the
// number of check lines received so far.
inline constexpr const char* kCvarListRequestFormat = "%c%c%d";
inline constexpr int kCvarListRequestKind = 66;
inline constexpr int kCvarListRequestSubkind = 67;

// Server queries: kServerQuery, then one of these selectors, then the
// argument. server/queries.cpp hands each selector to its answer in a
// server/query_*.cpp (server/query_answers.h says which); 'I' is answered
// by commands/registered_names_message.cpp, and the scan selectors (below)
// by protection/scheduler.cpp.
inline constexpr char kQueryCvarValue = 'A';
inline constexpr char kQueryCvarReports = 'B';      // as 'A', and report violations from now on
inline constexpr char kQueryBindings = 'E';
inline constexpr char kQueryCvarSearch = 'F';
inline constexpr char kQueryUserCvars = 'G';
inline constexpr char kQueryChangedCvars = 'H';
inline constexpr char kQueryRegisteredNames = 'I';
inline constexpr char kQueryNumberExchange = 'L';
inline constexpr char kQueryFilePiece = 'N';
inline constexpr char kQueryRandomStatus = 'Q';
inline constexpr char kQueryHostFile = 'U';
inline constexpr char kQueryLastCheckStatus = 'W';

// Cvar reports: kind, the name (in double quotes when it holds a blank),
// then = and the value in double quotes.
inline constexpr uint8_t kCvarReportKind = 'M';
inline constexpr uint8_t kCvarViolationReportKind = 'L';
inline constexpr const char* kCvarReportValueFormat = " = \"%s\"";

// Search answers: entries, then a count line.
inline constexpr uint8_t kBindingListKind = 'A';    // shares its first byte with relayed lines
inline constexpr const char* kBindingEntryFormat = "[%s = %s] ";
inline constexpr const char* kBindingCountFormat = "[%d key binding match%s found]";
inline constexpr uint8_t kNameListKind = 'Q';
inline constexpr const char* kNameEntryFormat = "\"%s\" ";
inline constexpr const char* kCvarMatchCountFormat = "[%d cvar match%s found]";
inline constexpr const char* kUserCvarCountFormat = "[%d user cvar%s found]";
inline constexpr const char* kChangedCvarCountFormat = "[%d changed cvar%s found]";

// Number exchange: (word 1 XOR word 0), plus the floor when below it.
inline constexpr const char* kNumberAnswerFormat = "BK%u";
inline constexpr uint32_t kNumberAnswerFloor = 30;

// File piece digest. Found: size and offset (rounded down to 16); for a
// non-empty file " short" when the digest covers fewer bytes than the
// length asked (after the rule below), the bytes it covers and, when there
// are any, their MD5. Not found: the path as asked; files in the client's
// home directory are never found.
inline constexpr const char* kPieceDigestFoundFormat = "BN%ld %ld";
inline constexpr const char* kPieceDigestShortRead = " short";
inline constexpr const char* kPieceDigestReadFormat = "%s %d";
inline constexpr const char* kPieceDigestDigestFormat = " %s";
inline constexpr const char* kPieceDigestNotFoundFormat = "BN%s NOT_FOUND";
inline constexpr int kPieceDigestAlignment = 16;
inline constexpr int kPieceDigestMinLength = 16;
inline constexpr int kPieceDigestMaxLength = 2048;

// The bytes a file piece digest covers. A digest never ends inside a
// 16-byte unit that it does not cover whole, so a server that lengthens a
// piece byte by byte learns nothing new: the offset is rounded down to a
// unit, the clamped length down to whole units, and the file's final
// partial unit is covered only together with the whole unit before it
// (whenever the piece reaches that unit). A piece with no whole unit, such
// as any piece of a file under 16 bytes, covers nothing.
struct PieceSpan {
    long offset = 0;  // where the covered bytes begin
    long length = 0;  // the clamped length rounded down to whole units
    long count = 0;   // bytes covered, 0 for none
};
constexpr PieceSpan piece_digest_span(long size, long asked_offset, long asked_length) {
    const long unit = kPieceDigestAlignment;
    PieceSpan span;
    span.offset = asked_offset < 0 ? 0 : asked_offset - asked_offset % unit;
    const long clamped = asked_length < kPieceDigestMinLength   ? kPieceDigestMinLength
                         : asked_length > kPieceDigestMaxLength ? kPieceDigestMaxLength
                                                                : asked_length;
    span.length = clamped - clamped % unit;
    const long whole_end = size < 0 ? 0 : size - size % unit;
    if (span.offset >= whole_end) return span;
    const long end = span.offset + span.length;
    span.count = (end >= whole_end ? size : end) - span.offset;
    return span;
}
static_assert(kPieceDigestMaxLength % kPieceDigestAlignment == 0 && kPieceDigestMinLength == kPieceDigestAlignment);

// Host file entry: name, digest and number, or the name asked for.
inline constexpr const char* kHostFileFoundFormat = "BU%s %s %ld";
inline constexpr const char* kHostFileNotFoundFormat = "BU%s NOT_FOUND";

// Last check status: the text of 66 and 87, whose NUL the 4 bytes of the
// status (little-endian) replace.
inline constexpr const char* kLastCheckStatusFormat = "%c%c";
inline constexpr int kLastCheckStatusKind = 66;
inline constexpr int kLastCheckStatusSubkind = 87;

// Random status: a status reply of base plus a draw below the spread.
inline constexpr int kRandomStatusBase = 130600;
inline constexpr int kRandomStatusSpread = 100;

// Registered names: 'R', then for each name its match, the seeded digest of
// its password (32 upper-case digits) and its kind (1 full, 2 partial).
inline constexpr uint8_t kRegisteredNamesKind = 'R';
inline constexpr const char* kRegisteredNameFormat = "\"%s\" \"%s\" %d ";
inline constexpr uint32_t kRegisteredNameSeed = 0x4B524E31u;
inline constexpr int kRegisteredNamesLimit = 1024;  // a triple goes in while the message stays below this

// Update packages: ".htm" texts whose records begin "<p>" (any case) and run
// to the next "<". The header record is "S<packed hex> <unpacked hex>
// <digest A> <digest B>"; data records carry the packed bytes as hex digits.
// Any other "<" is skipped, which is where the signature element lives.
inline constexpr const char* kPackageRecordMarker = "<p>";
inline constexpr char kPackageHeaderKind = 'S';
inline constexpr int kPackageChunkSize = 2048;         // the reader's text buffer
inline constexpr int kMaxPackageHeaderLength = 2047;   // a longer header record is malformed
inline constexpr uint32_t kMaxPackedSize = 16u << 20;  // H1: fits a server transfer as hex text
inline constexpr uint32_t kMaxUnpackedSize = 64u << 20; // H2
inline constexpr uint32_t kMaxInflateRatio = 1032;     // zlib never unpacks more per packed byte

// The Ed25519 signature of a package: "<kxsig>" 128 hex digits "</kxsig>".
// The signed message is the context, the module letter, the platform
// letter (both lower case), the version (4 bytes, big-endian) and the
// unpacked library.
inline constexpr const char* kSignatureOpen = "<kxsig>";
inline constexpr const char* kSignatureClose = "</kxsig>";
inline constexpr const char* kSignatureContext = "KXUPD1";
inline constexpr int kSignatureBytes = 64;
// The signature kept beside an installed library, in a file named like the
// library with ".sig" for its extension: the signature as 128 upper-case
// hex digits, a blank and the version it was made for.
inline constexpr const char* kSignatureFileFormat = "%s %u\r\n";
inline constexpr int kUpdateKeyBytes = 32;

// Package and library names: lower-case platform letter, module letter,
// six-digit version ("la000123.htm"). Packages live in "htm\", libraries in
// "dll\" with the platform's library extension.
inline constexpr char kAgentLetter = 'a';
inline constexpr char kClientLetter = 'c';
inline constexpr const char* kPackageNameFormat = "%c%c%06u.htm";

// Server file transfer: 'G' "<size> <32 hex digest> <name>", then 'H' pieces
// of a 16-bit big-endian number and up to kFilePieceLength bytes. The client asks for a
// missing piece, or cancels (-1), with "OUPD<module letter><number>".
inline constexpr uint32_t kMaxServerFileSize = 32768u * 1024u;  // every piece number a 16-bit field can hold
inline constexpr int kPieceRequestKind = 79;
inline constexpr const char* kPieceRequestFormat = "%cUPD%c%d";
inline constexpr int kCancelPiece = -1;

// Package requests: "E<platform> <wanted agent> <agent loaded>" and
// "F<platform> <wanted client> <client running>".
inline constexpr const char* kPackageRequestFormat = "%c%c %d %d";
inline constexpr char kAgentPackageRequest = 'E';
inline constexpr char kClientPackageRequest = 'F';

// Agent requests ('N' "<code> <text>") that the client answers itself.
inline constexpr int kAgentUnloadCode = 78;
inline constexpr int kAgentAliveCode = 9998;     // answered with a status 130500..130599
inline constexpr int kAgentAliveStatus = 130500;

// Distress: 'P', the text, NUL, to the game server; to each master server
// the datagram "kxdistress <random tag> <text>" with its NUL.
inline constexpr uint8_t kDistressKind = 'P';
inline constexpr int kMaxDistressText = 1000;
inline constexpr const char* kDistressDatagramFormat = "kxdistress %s %s";

// Files from the master servers are sorted by name: directory data, a note
// that is ignored, the name cache, packages; 'C', NUL tells the game server
// that a package arrived.
inline constexpr const char* kMasterDirectoryName = "kxcl.db";
inline constexpr const char* kMasterNoteName = "kxnote";
inline constexpr const char* kMasterNameCacheName = "kxns.dat";
inline constexpr const char* kMasterPackageSuffix = ".htm";
inline constexpr uint8_t kPackageArrivedKind = 'C';

// Master-server link. Both queries are NUL-terminated texts formatted with
// the client's random tag and kMasterQueryNumber; the first is the same text
// as the half-minute hello and asks for directory data, the second asks for
// the files the master has for the client.
inline constexpr const char* kMasterQueryFormat = kMasterHelloFormat;
inline constexpr const char* kMasterFilesQueryFormat = "kxfiles %s %d";
inline constexpr int kMasterQueryNumber = 67;

// What masters send: a 4-byte frame prefix whose fourth byte is the kind
// ('1' directory data, 'C' file datagram), optionally behind four 0xFF bytes.
// Directory data: byte i XORed with tag[i mod tag length].
// File datagram: transfer id (BE, not scrambled), then from offset 4 on every
// byte j XORed with tag[(j + 8) mod tag length]:
//   header: "ZQFH", full size (BE), size (BE), MD5 of the data as sent (16),
//           file name and NUL;
//   block:  "ZQFB", block index (BE), up to kMasterBlockSize bytes.
inline constexpr char kDirectoryFrameKind = '1';
inline constexpr char kMasterFrameKind = 'C';
inline constexpr const char* kFileHeaderTag = "ZQFH";
inline constexpr const char* kFileBlockTag = "ZQFB";
inline constexpr int kMasterTagOffset = 8;
inline constexpr int kMasterBlockSize = 1024;
inline constexpr int kFileHeaderLength = 32;  // up to the file name
inline constexpr int kFileBlockHeaderLength = 12;

// The client asks a master to resend a transfer from a block on: transfer
// id and block index, NUL-terminated.
inline constexpr const char* kRestartRequestFormat = "restart %d %d";

// Protection scans. The game server asks with 'B' and a selector (below),
// the argument after it; it sends the signatures to look for as 'S'
// records. Every answer is a text: 66, then the selector and the result,
// or 86, the selector whose scan found something and the finding.
inline constexpr char kScanModules = 7;          // loaded modules against the signatures
inline constexpr char kScanModuleList = 9;       // modules outside the game's and the system's folders
inline constexpr char kScanMemory = 16;          // the loaded modules' code against the byte patterns
inline constexpr char kScanTracer = 17;          // a debugger or tracer attached
inline constexpr char kScanPreload = 18;         // the modules the loader preloaded, information
inline constexpr char kScanCodeDiff = 19;        // loaded code that differs from its module's file
inline constexpr char kScanWritableCode = 20;    // executable memory no file holds, by kind and size
inline constexpr char kScanProcesses = 21;       // the user's other processes against the process records
inline constexpr char kScanDriver = 22;          // the protection driver: none on these systems
inline constexpr char kScanInterposed = 23;      // named functions reached through another module, information
inline constexpr char kScanAll = '+';            // modules, memory, tracer, writable code
inline constexpr char kScanModuleFacts = 'Y';    // size and MD5 of one loaded module, by file name
inline constexpr char kScanSignatureSummary = 'Z';  // the signatures held, counted and digested
inline constexpr char kScanMemoryDigest = 'm';   // MD5 of a range of a loaded module's code
inline constexpr char kScanDriveText = 'P';      // the drives' fingerprint, a keyed value a drive
inline constexpr char kScanDriveDigest = 'X';    // one keyed value of all of them
inline constexpr char kScanFolder = '|';         // file names in a folder of the game directory
inline constexpr char kScanSelectors[] = {kScanModules, kScanModuleList, kScanMemory, kScanTracer,
                                          kScanPreload, kScanCodeDiff, kScanWritableCode, kScanProcesses,
                                          kScanDriver, kScanInterposed, kScanAll, kScanModuleFacts,
                                          kScanSignatureSummary,
                                          kScanMemoryDigest, kScanDriveText, kScanDriveDigest, kScanFolder};

inline constexpr uint8_t kScanAnswerKind = 66;
inline constexpr uint8_t kScanFindingKind = 86;
inline constexpr char kScanSignatureAnswer = 'S';  // answer to an 'S' message
// A finding: kind, selector, then "<signature id> <what> <detail>"; the
// signature id is 0 for the checks that need none.
inline constexpr const char* kScanFindingFormat = "%c%c%d %s %s";
inline constexpr const char* kFindingDigest = "digest";     // "<MD5> <path>"
inline constexpr const char* kFindingName = "name";         // "<path>"
inline constexpr const char* kFindingPattern = "pattern";   // "<offset in the module> <module path>"
inline constexpr const char* kFindingProcess = "process";   // "<process id> <name>"
inline constexpr const char* kFindingTracer = "tracer";     // "<process id> <name or ->"
inline constexpr const char* kFindingProgram = "program";   // "<MD5> <program file name>": a process record's digest
inline constexpr const char* kFindingHolder = "holder";     // "<program file name>": holds the game's memory file open
inline constexpr const char* kFindingCode = "code";         // "<offset hex> <differing bytes> <module path>"
// A result: kind, selector, then the selector's own text (see docs/protocol.md).
inline constexpr const char* kScanResultFormat = "%c%c%s";
inline constexpr const char* kScanBusy = "busy";        // too many scans waiting
inline constexpr const char* kScanOff = "off";          // KX_SYSTEM 0: nothing outside the process
inline constexpr const char* kScanNotFound = "NOT_FOUND";
// The module's own agent in the module list (9), in place of a path.
inline constexpr const char* kOwnAgentName = "=agent";
inline constexpr const char* kScanRefused = "refused";  // a memory range that is not a module's code
inline constexpr const char* kScanDriverAnswer = "0 not available";
inline constexpr const char* kScanUnknown = "unknown";  // the system does not tell (23 where it cannot look)

// 'S' records: one per line, "\n" ends each (the message's end ends the last):
//   clear                                 forget every signature held
//   <id> digest <32 hex digits>           MD5 of a module's file
//   <id> name <file name>                 a module's file name
//   <id> process <name>                   a process's name or program file name
//   <id> process digest <32 hex> <name>   a process whose program file has that MD5; name labels it
//   <id> pattern <hex bytes> <hex mask> [<module file name> | -]
// A record replaces the one held with its id. Names compare without regard
// to case; a pattern matches where (memory AND mask) = (bytes AND mask).
inline constexpr const char* kSignatureClear = "clear";
inline constexpr const char* kSignatureDigest = "digest";
inline constexpr const char* kSignatureName = "name";
inline constexpr const char* kSignatureProcess = "process";
inline constexpr const char* kSignaturePattern = "pattern";
inline constexpr int kMaxSignatures = 128;
inline constexpr int kMaxSignatureName = 63;
inline constexpr int kMaxPatternBytes = 64;
// Distinct process names one game server (by its address and port) may have
// the client look for in one run of the game: the process scan answers
// whether the player runs a program of the server's choosing, so the server
// gets a few questions, not an inventory. A process record past them is
// refused ("bound"), even after "clear", a replaced record or a reconnect;
// all servers of one run together get kMaxProcessNamesPerRun, so that a
// server that sends the player on to more addresses gains little.
inline constexpr int kMaxProcessNamesPerServer = 16;
inline constexpr int kMaxProcessNamesPerRun = 64;
inline constexpr int kMinPatternAnchors = 4;  // bytes a pattern must compare whole
// The answer to 'S': "<held> <refused>", then " <line>:<reason>" for each
// record refused (line numbers from 1).
inline constexpr const char* kSignatureAnswerFormat = "%c%c%d %d";
// The summary digest ('Z') is the MD5 of the held records in this form,
// by increasing id, each line ending in "\n" (hex digits upper case).
inline constexpr const char* kSignatureLineDigest = "%d digest %s\n";
inline constexpr const char* kSignatureLineName = "%d name %s\n";
inline constexpr const char* kSignatureLineProcess = "%d process %s\n";
inline constexpr const char* kSignatureLineProcessDigest = "%d process digest %s %s\n";  // MD5, then the name
inline constexpr const char* kSignatureLinePattern = "%d pattern %s %s %s\n";  // module "-" when none

// Bounds of the answers.
inline constexpr int kMaxFindingsSent = 16;       // finding messages per requested scan
inline constexpr int kMinMemoryDigestLength = 16;  // fewer bytes would read memory a few at a time
inline constexpr int kMaxMemoryDigestLength = 65536;
// The server's own key text in a 'P' or 'X' request: the characters that
// count (the rest are ignored).
inline constexpr int kMaxFingerprintKey = 64;
inline constexpr int kMaxFolderEntries = 256;     // entries a listing looks at
// 23: the functions one request may name, each a C identifier.
inline constexpr int kMaxInterposedNames = 32;
inline constexpr int kMaxFunctionName = 63;
// 21: descriptors of the user's processes read for holders of the game's
// memory file, in one process and in one scan.
inline constexpr int kMaxDescriptorsPerProcess = 16384;
inline constexpr int kMaxDescriptorsPerScan = 65536;

}  // namespace kx::shared
