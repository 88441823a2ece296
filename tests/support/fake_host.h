// A host for tests: owns a HostInterface, answers its services from plain
// maps and records everything the module printed, sent, asked and did.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "kestrix/host.h"

namespace kx::test {

struct SentTo {
    std::string address;
    int port;
    std::vector<uint8_t> bytes;
};

class FakeHost {
public:
    FakeHost();   // magic right, every callback set, "cl_kestrix" = "1"
    ~FakeHost();  // one FakeHost is active at a time: the newest
    FakeHost(const FakeHost&) = delete;
    FakeHost& operator=(const FakeHost&) = delete;

    HostInterface* record() { return &record_; }
    HostInterface& rec() { return record_; }

    // What the host knows.
    std::map<std::string, std::string> cvars;       // 103/104; absent = missing
    std::string server_address;                     // 105
    std::map<int, std::string> bindings;            // key number -> binding (106/107)
    std::map<int, std::string> key_names;           // key number -> name (108)
    std::vector<std::pair<std::string, int>> cvar_flags;      // 110 walk: name, flag bits
    std::vector<std::pair<std::string, std::string>> changed; // 111 walk: name, value
    std::vector<std::string> host_list;             // 118
    std::string timed_report;                       // 115
    std::string game_folder = "C:\\game";            // 119, the fake's start; empty: not answered
    int diag_result = 0;                            // 112/113
    // Called before any service answers; lets a test make a service fault.
    std::function<void(int code)> on_service;

    // Frame capture (host_capture): none unless a test sets frame_pixel.
    // The reader writes frame_pixel(x, y) of the frame's top-left origin,
    // the bottom row of the rectangle first.
    std::function<void(int x, int y, uint8_t rgb[3])> frame_pixel;
    int frame_width = 0;
    int frame_height = 0;
    bool offer_reader = true;
    kx_word capture_first = 11;   // what codes 104 and 105 return
    kx_word capture_second = 22;
    struct ReaderCall {
        int x, y, width, height;
        kx_word first, second;
    };
    std::vector<ReaderCall> reader_calls;
    // The frame hand-over: offered when answers are set, the nth call
    // answering the nth of them (the last one from there on); each call
    // recorded with whether it passed a buffer.
    std::vector<int> handover_answers;
    std::vector<std::pair<ReaderCall, bool>> handover_calls;

    // What the module did.
    std::vector<std::string> printed;
    std::vector<std::pair<std::string, std::string>> actions;
    std::vector<std::vector<uint8_t>> sent;
    std::vector<SentTo> sent_to;
    std::vector<std::pair<int, std::string>> service_calls;

    // Forgets what the module did and starts every walk and search over,
    // for a host that serves one module after another (the fuzz targets).
    void forget_calls();

    // Lines printed that contain text.
    int count_printed(const std::string& text) const;
    bool printed_contains(const std::string& text) const { return count_printed(text) > 0; }

    static FakeHost* active();

private:
    static kx_word KX_CDECL service(int code, char* buffer);
    static void KX_CDECL action(const char* name, const char* argument);
    static void KX_CDECL print(const char* text, int flag);
    static void KX_CDECL send(int length, const void* data);
    static int KX_CDECL hand_over(int x, int y, int width, int height, kx_word first, kx_word second,
                                  unsigned char* rgb);
    static void KX_CDECL send_to(const char* address, int port, int length, const void* data);
    static kx_word KX_CDECL capture(int code, ...);
    static void KX_CDECL read_frame(int x, int y, int width, int height, kx_word first, kx_word second,
                                    unsigned char* rgb);

    kx_word answer(int code, char* buffer);

    HostInterface record_{};
    FakeHost* previous_ = nullptr;
    size_t walk_all_ = 0;
    size_t walk_changed_ = 0;
    std::map<std::string, size_t> search_position_;
    std::string walk_name_;
};

}  // namespace kx::test
