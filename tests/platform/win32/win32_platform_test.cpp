/*
 * Checks the Windows platform layer against the system itself, by acting through the platform and
 * comparing with what Win32 or the C library then reports. The file tests work in a fresh
 * directory that is also the working directory, so a bare name and a full path can name the same
 * file. The device tests keep an OpenWatch alive around the platform's calls and read its recorded
 * paths afterwards. The lookup tests redirect code or an import slot of the running process for
 * the length of one lookup, and put it back before an assertion can leave the test.
 */
#include "platform/win32/win32_platform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/win32/real_files.h"
#include "platform/win32/real_path.h"
#include "platform/win32/windows_headers.h"

namespace kx {
namespace {

namespace fs = std::filesystem;
using test::OpenWatch;

// A private working directory under the system's temporary folder, named
// the way the module names paths: with backslashes.
class Win32FilesTest : public ::testing::Test {
protected:
    // The process id in the name keeps test processes that run side by side apart. Remains of an
    // earlier process with the same id are removed first, because CreateDirectoryA fails on a
    // directory that exists. GetTempPathA ends its result with a backslash, so the name is
    // appended directly.
    void SetUp() override {
        char temp[MAX_PATH + 1];
        ASSERT_NE(GetTempPathA(sizeof temp, temp), 0u);
        directory_ = std::string(temp) + "kxw32." + std::to_string(GetCurrentProcessId());
        fs::remove_all(directory_);
        ASSERT_TRUE(CreateDirectoryA(directory_.c_str(), nullptr));
        char previous[MAX_PATH + 1];
        // Read before the working directory changes, since TearDown has to return to it.
        GetCurrentDirectoryA(sizeof previous, previous);
        previous_ = previous;
        ASSERT_TRUE(SetCurrentDirectoryA(directory_.c_str()));
    }

    // The working directory moves away first: Windows does not remove a directory that is a
    // process's current one. The overload with an error code keeps a failed removal from throwing.
    void TearDown() override {
        SetCurrentDirectoryA(previous_.c_str());
        std::error_code ignored;
        fs::remove_all(directory_, ignored);
    }

    std::string at(const char* name) const { return directory_ + "\\" + name; }

    Win32Platform platform_;
    std::string directory_;
    std::string previous_;
};

TEST_F(Win32FilesTest, MakeWritableClearsReadOnly) {
    const std::string path = at("locked.dat");
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fclose(file);
    ASSERT_TRUE(SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_READONLY));
    // This refusal shows that the attribute really blocks deletion; without it the successful
    // removal further down would say nothing about make_writable.
    EXPECT_FALSE(platform_.remove_file(path.c_str()));

    EXPECT_TRUE(platform_.make_writable(path.c_str()));
    EXPECT_EQ(GetFileAttributesA(path.c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
    EXPECT_TRUE(platform_.make_writable(path.c_str()));  // already writable
    EXPECT_TRUE(platform_.remove_file(path.c_str()));
    // The file is gone by now, so a missing path gives false, while a file that was already
    // writable gives true.
    EXPECT_FALSE(platform_.make_writable(path.c_str()));
}

// The file piece query reads only files below the start directory, whatever
// the path's spelling; a sibling whose name extends the directory's is out.
TEST_F(Win32FilesTest, FileInsideFollowsTheFinalPath) {
    // The parent comes before its child, because CreateDirectoryA makes only the last level of a
    // path.
    for (const char* dir : {"game", "game\\sub", "gamer"}) ASSERT_TRUE(CreateDirectoryA(at(dir).c_str(), nullptr));
    for (const char* name : {"game\\sub\\in.txt", "gamer\\sibling.txt", "outside.txt"}) {
        std::FILE* file = std::fopen(at(name).c_str(), "wb");
        ASSERT_NE(file, nullptr);
        std::fclose(file);
    }
    const std::string game = at("game");
    // Comparing the text of the paths would get several of these wrong. The path
    // game\sub\..\..\gamer\sibling.txt begins with the start directory yet ends up beside it, and
    // the directory's text is also a prefix of gamer\sibling.txt. In the other direction,
    // game\SUB\..\sub\in.txt leaves sub and comes back, so it stays inside.
    const struct {
        std::string path;
        bool inside;
    } cases[] = {
        {game + "\\sub\\in.txt", true},
        {game + "\\SUB\\..\\sub\\in.txt", true},
        {game + "/sub/in.txt", true},
        {game + "\\..\\outside.txt", false},
        {game + "\\sub\\..\\..\\gamer\\sibling.txt", false},
        {at("gamer\\sibling.txt"), false},
        {game + "\\sub", false},  // a directory, not a file
        {game, false},
        {game + "\\missing.txt", false},
    };
    for (const auto& c : cases) EXPECT_EQ(platform_.file_inside(game.c_str(), c.path.c_str()), c.inside) << c.path;
    // A backslash at the end of the start directory changes nothing, and a start directory that
    // does not exist holds no file.
    EXPECT_TRUE(platform_.file_inside((game + "\\").c_str(), (game + "\\sub\\in.txt").c_str()));
    EXPECT_FALSE(platform_.file_inside(at("absent").c_str(), (game + "\\sub\\in.txt").c_str()));
}

// Windows says what a path names without anything being opened: a device
// name in any folder, with any extension, is a device path.
TEST(Win32DevicePaths, AreToldWithoutOpeningAnything) {
    OpenWatch watch;
    // With nothing watched, the empty list at the end would prove nothing.
    ASSERT_GT(watch.watched(), 0);
    const struct {
        const char* path;
        bool device;
    } cases[] = {
        {"com1", true}, {"COM1.htm", true}, {"lpt1.x.htm", true}, {"nul.htm", true}, {"con.htm", true},
        {"sub\\con.cfg", true}, {"C:\\game\\kx\\com1.kxns.dat", true}, {"aux", true}, {"prn.x", true},
        {"lpt9.txt", true}, {"com0", true}, {"CONIN$", true}, {"conout$.txt", true}, {"nul .txt", true},
        {"C:\\game\\nul.", true}, {"\\\\.\\pipe\\kx", true}, {"\\\\.\\C:", true}, {"\\\\?\\C:", true},
        {"\\\\?\\GLOBALROOT\\Device\\Null", true}, {"\\\\?\\COM1", true}, {"", true},
        {"kxcl.cfg", false}, {"com10", false}, {"comx.cfg", false}, {"console.cfg", false}, {"sub\\nully", false},
        {"C:\\game\\kx\\kxns.dat", false}, {"\\\\?\\C:\\game\\a.txt", false},
        {"\\\\?\\UNC\\server\\share\\a.txt", false}, {"\\\\server\\share\\a.txt", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_device_path(c.path), c.device) << c.path;
    // The byte B9 is the superscript one in code page 1252; under another ANSI code page it can be
    // a different character, so the case is tried only there.
    if (GetACP() == 1252) {
        EXPECT_TRUE(is_device_path("C:\\game\\com\xB9.cfg"));  // superscript one
    }
    EXPECT_TRUE(watch.paths().empty());
}

// No call of the platform that opens, creates, changes or removes a file
// reaches a device; the watch would see it. NUL is the one device opened
// here, by the test itself, to show that the refusals are the platform's.
TEST_F(Win32FilesTest, NoCallReachesADevice) {
    std::FILE* null_device = std::fopen("NUL", "wb");
    ASSERT_NE(null_device, nullptr);
    std::fclose(null_device);
    // The folder has to exist, or the refusals below it could come from a missing directory
    // instead of the device name.
    ASSERT_TRUE(CreateDirectoryA(at("sub").c_str(), nullptr));

    // Created after the test's own opening of NUL and after the folder, so neither shows up in the
    // recorded paths.
    OpenWatch watch;
    EXPECT_EQ(platform_.open_file("NUL", "wb"), nullptr);
    EXPECT_EQ(platform_.open_file(at("con.txt").c_str(), "rb"), nullptr);
    EXPECT_EQ(platform_.open_file(at("sub\\nul.htm").c_str(), "wb"), nullptr);
    EXPECT_FALSE(platform_.replace_file(at("NUL.cfg").c_str(), "x", 1));
    EXPECT_FALSE(platform_.replace_file(at("sub\\con").c_str(), "x", 1));
    EXPECT_FALSE(platform_.remove_file(at("nul").c_str()));
    EXPECT_FALSE(platform_.make_directory(at("con").c_str()));
    EXPECT_FALSE(platform_.make_writable("NUL"));
    std::string reason;
    EXPECT_FALSE(platform_.directory_is_private("NUL", reason));
    EXPECT_FALSE(platform_.file_inside(directory_.c_str(), at("nul.htm").c_str()));
    EXPECT_FALSE(platform_.file_inside(directory_.c_str(), "CON"));
    EXPECT_FALSE(platform_.file_inside("NUL", at("sub").c_str()));
    EXPECT_EQ(platform_.load_library("nul.dll"), nullptr);
    // The callback approves whatever it is given, so a null result cannot be its doing.
    EXPECT_EQ(platform_.load_verified_library(at("con.dll").c_str(), 1 << 20, [](const uint8_t*, size_t) { return true; }),
              nullptr);
    std::vector<FolderEntry> entries;
    bool more = false;
    EXPECT_FALSE(platform_.list_folder(at("nul").c_str(), entries, 8, more));
    // Compared with an empty list rather than tested with empty(), so that a failure prints the
    // paths that were reached.
    EXPECT_EQ(watch.paths(), std::vector<std::string>{}) << "nothing was even asked about";

    // A plain file goes through, past the watch.
    EXPECT_TRUE(platform_.replace_file(at("plain.txt").c_str(), "x", 1));
    EXPECT_TRUE(platform_.file_inside(directory_.c_str(), at("plain.txt").c_str()));
    // The recorded paths show that the watch does see this platform's calls, which is what gives
    // the empty list above its meaning.
    EXPECT_FALSE(watch.paths().empty());
    EXPECT_TRUE(watch.devices().empty());
}

// Returns the whole content as bytes, read in blocks of 256; binary mode keeps line ends
// untranslated, which matters when a DLL is compared. A file that cannot be opened gives an empty
// string, the same as an empty file.
std::string read_all(const std::string& path) {
    std::string text;
    if (std::FILE* file = std::fopen(path.c_str(), "rb")) {
        char buffer[256];
        size_t got;
        while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, got);
        std::fclose(file);
    }
    return text;
}

// Windows refuses to replace a read-only file, and the module with it: the
// old file stays whole (the rest of replace_file: platform_contract_test.cpp).
TEST_F(Win32FilesTest, ReplaceFileLeavesAReadOnlyFileAsItIs) {
    const std::string path = at("names.dat");
    // The length is passed apart from the text and leaves out the terminator: "new names" is 9
    // bytes.
    ASSERT_TRUE(platform_.replace_file(path.c_str(), "new names", 9));
    ASSERT_TRUE(SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_FALSE(platform_.replace_file(path.c_str(), "other", 5));
    EXPECT_EQ(read_all(path), "new names");
    // TearDown ignores errors, so a file left read-only could stay behind unnoticed.
    ASSERT_TRUE(SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL));
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory_)) names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, (std::vector<std::string>{"names.dat"})) << "no temporary file stays";
}

// The directory was made by SetUp without a security descriptor, so it has the default rights it
// gets under the temporary folder. The reason text is printed when the platform disagrees. A
// directory that does not exist is not private.
TEST_F(Win32FilesTest, AFolderMadeByTheUserIsPrivate) {
    std::string reason;
    EXPECT_TRUE(platform_.directory_is_private(directory_.c_str(), reason)) << reason;
    EXPECT_FALSE(platform_.directory_is_private(at("absent").c_str(), reason));
}

// Between the check and the load nobody can write, replace, rename or delete
// the file: the module holds it open sharing reading only.
TEST_F(Win32FilesTest, AVerifiedLoadHoldsTheFileUntilTheLibraryIsLoaded) {
    const std::string path = at("probe.dll");
    ASSERT_TRUE(CopyFileA(KX_PROBE_LIBRARY_PATH, path.c_str(), FALSE));
    // Taken before the load and without the platform, as an independent copy to hold the
    // callback's bytes against.
    const std::string approved = read_all(path);
    // These start as true so that the expectations below also fail when the callback is never
    // called.
    bool writable = true, movable = true, deletable = true;
    void* library = platform_.load_verified_library(path.c_str(), 1 << 24, [&](const uint8_t* bytes, size_t length) {
        // The writer itself shares everything, so a refusal can only come from the way the
        // module's handle shares the file.
        const HANDLE writer = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                          nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        writable = writer != INVALID_HANDLE_VALUE;
        // Closed at once, so that a writer that did get in cannot be what blocks the rename and
        // the deletion after it.
        if (writable) CloseHandle(writer);
        movable = MoveFileExA(path.c_str(), at("moved.dll").c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
        deletable = DeleteFileA(path.c_str()) != 0;
        // The string takes the given length, so missing or surplus bytes make the comparison fail
        // as well as changed ones.
        return std::string(reinterpret_cast<const char*>(bytes), length) == approved;
    });
    EXPECT_FALSE(writable);
    EXPECT_FALSE(movable);
    EXPECT_FALSE(deletable);
    ASSERT_NE(library, nullptr);
    EXPECT_NE(platform_.find_routine(library, "kx_probe_process_id"), nullptr);
    platform_.free_library(library);

    // The same file loaded a moment ago, so this null comes from the callback's refusal alone. In
    // the next call the callback agrees and the limit of 16 bytes refuses instead.
    EXPECT_EQ(platform_.load_verified_library(path.c_str(), 1 << 24, [](const uint8_t*, size_t) { return false; }),
              nullptr);
    EXPECT_EQ(platform_.load_verified_library(path.c_str(), 16, [](const uint8_t*, size_t) { return true; }), nullptr)
        << "above the limit";
}

// A bare file name means the working directory, never the system folders or
// PATH, where LoadLibrary would otherwise look.
TEST_F(Win32FilesTest, LibrariesLoadFromTheWorkingDirectoryOnly) {
    ASSERT_TRUE(CopyFileA(KX_PROBE_LIBRARY_PATH, at("probe.dll").c_str(), FALSE));
    void* library = platform_.load_library("probe.dll");
    ASSERT_NE(library, nullptr);
    // Calling the routine shows more than finding it: the answer equals this process's id only if
    // the code is mapped here and runs.
    auto routine = reinterpret_cast<DWORD (*)()>(platform_.find_routine(library, "kx_probe_process_id"));
    ASSERT_NE(routine, nullptr);
    EXPECT_EQ(routine(), GetCurrentProcessId());
    EXPECT_EQ(platform_.find_routine(library, "no_such_routine"), nullptr);
    EXPECT_EQ(platform_.find_routine(nullptr, "kx_probe_process_id"), nullptr);
    platform_.free_library(library);

    EXPECT_EQ(platform_.load_library("absent.dll"), nullptr);
    EXPECT_EQ(platform_.load_library(""), nullptr);
}

// A library found only through PATH is not loaded by its bare name, though
// LoadLibrary itself would find it there.
TEST_F(Win32FilesTest, BareNamesAreNotSearchedOnThePath) {
    ASSERT_TRUE(CreateDirectoryA(at("onpath").c_str(), nullptr));
    ASSERT_TRUE(CopyFileA(KX_PROBE_LIBRARY_PATH, at("onpath\\kxpathprobe.dll").c_str(), FALSE));
    // Windows limits an environment variable to 32767 characters, so this buffer holds the longest
    // one.
    char path[32768];
    const DWORD length = GetEnvironmentVariableA("PATH", path, sizeof path);
    // On success the call returns the length without the terminator, and for a short buffer the
    // size it needs, so a smaller value means that the text is complete.
    ASSERT_LT(length, sizeof path);
    const std::string previous(path, length);
    // The new folder goes in front of the old list, which stays in force for everything else.
    ASSERT_TRUE(SetEnvironmentVariableA("PATH", (at("onpath") + ";" + previous).c_str()));

    // The platform has to be asked first: once a module of this name is loaded, LoadLibrary
    // returns it by its bare name without searching.
    EXPECT_EQ(platform_.load_library("kxpathprobe.dll"), nullptr);
    void* through_path = LoadLibraryA("kxpathprobe.dll");
    EXPECT_NE(through_path, nullptr) << "the probe must be findable on PATH";
    if (through_path != nullptr) FreeLibrary(static_cast<HMODULE>(through_path));

    // PATH belongs to the whole process and later tests share it. After the change only EXPECT is
    // used, so a failure still reaches this line.
    SetEnvironmentVariableA("PATH", previous.c_str());
}

TEST(Win32Platform, LoadsLibraryByFullPath) {
    Win32Platform platform;
    void* library = platform.load_library(KX_PROBE_LIBRARY_PATH);
    ASSERT_NE(library, nullptr);
    EXPECT_NE(platform.find_routine(library, "kx_probe_process_id"), nullptr);
    platform.free_library(library);
}

TEST(Win32Platform, ClockAndCalendarComeFromTheSystem) {
    Win32Platform platform;
    // The platform's tick is read between two direct readings and has to lie between them, so no
    // tolerance is needed.
    const DWORD before = GetTickCount();
    const uint32_t tick = platform.tick();
    const DWORD after = GetTickCount();
    EXPECT_LE(before, tick);
    EXPECT_LE(tick, after);

    SYSTEMTIME system{};
    GetLocalTime(&system);
    const LocalTime local = platform.local_time();
    EXPECT_EQ(local.year, system.wYear);
    EXPECT_EQ(local.month, system.wMonth);
    // Midnight may pass between the two readings; a range check on day and weekday allows for
    // that.
    EXPECT_GE(local.day, 1);
    EXPECT_LE(local.day, 31);
    EXPECT_EQ(local.weekday >= 0 && local.weekday <= 6, true);
    EXPECT_GT(platform.calendar_time(), int64_t(1600000000));
}

TEST(Win32Platform, ProcessAndMemoryParameters) {
    Win32Platform platform;
    EXPECT_EQ(platform.process_id(), GetCurrentProcessId());
    SYSTEM_INFO system{};
    GetSystemInfo(&system);
    const MemoryInfo info = platform.memory_info();
    EXPECT_EQ(info.page_size, system.dwPageSize);
    // The structure is a local variable, so its address is a sure example of memory that this
    // process uses and has to lie inside the reported range.
    EXPECT_LT(info.lowest_address, reinterpret_cast<uintptr_t>(&info));
    EXPECT_GT(info.highest_address, reinterpret_cast<uintptr_t>(&info));
}

// Takes the same arguments as Beep but is never called here; only its address is used, as the
// target of the jump.
int kx_own_beep(DWORD, DWORD) { return 1; }

// A function a system DLL exports is reached in that DLL; once its first
// bytes jump elsewhere (here into the test program, as an inline hook
// does), the module the jump leads into is the one reached, ahead of the
// exporter. The bytes are put back before the end.
TEST(Win32Platform, AJumpInAFunctionsFirstBytesIsTheModuleReached) {
    Win32Platform platform;
    FunctionLookup lookup;
    // A name that nobody exports is still a successful lookup: the call returns true and reached
    // is -1, so callers have to test reached before using it as an index.
    ASSERT_TRUE(platform.function_lookup("kx_defined_by_nothing", lookup));
    EXPECT_EQ(lookup.reached, -1);
    auto* beep = reinterpret_cast<uint8_t*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "Beep"));
    ASSERT_NE(beep, nullptr);
    ASSERT_TRUE(platform.function_lookup("Beep", lookup));
    ASSERT_GE(lookup.reached, 0);
    std::vector<std::string> system;
    platform.system_library_folders(system);
    // Copied now, because the later lookup refills the same structure.
    const std::string plain = lookup.definers[size_t(lookup.reached)].path;
    EXPECT_FALSE(lookup.definers[size_t(lookup.reached)].program);
    // The exporter's path has to begin with one of the system folders; only the folder's length is
    // compared, ignoring case.
    EXPECT_TRUE(std::any_of(system.begin(), system.end(),
                            [&](const std::string& f) { return _strnicmp(plain.c_str(), f.c_str(), f.size()) == 0; }))
        << plain;

    // Sixteen bytes cover the whole patch: 6 for the jump plus an address of 8 makes 14 on 64-bit,
    // and 6 plus 4 makes 10 on 32-bit.
    uint8_t saved[16];
    std::memcpy(saved, beep, sizeof saved);
    DWORD old = 0;
    ASSERT_TRUE(VirtualProtect(beep, sizeof saved, PAGE_EXECUTE_READWRITE, &old));
    const auto target = reinterpret_cast<uintptr_t>(&kx_own_beep);
    // FF 25 is an indirect jump through a memory cell, followed by a four-byte operand that says
    // where the cell is.
    beep[0] = 0xFF;
    beep[1] = 0x25;
#ifdef _WIN64
    // The operand counts from the end of the six-byte instruction, so zero means beep + 6.
    std::memset(beep + 2, 0, 4);  // jmp [rip+0]: the address follows
#else
    // On 32-bit the operand is an absolute address, so the address of beep + 6 is written out.
    const auto slot = uint32_t(reinterpret_cast<uintptr_t>(beep + 6));
    std::memcpy(beep + 2, &slot, 4);  // jmp [slot]
#endif
    std::memcpy(beep + 6, &target, sizeof target);
    // The result is only stored here. An ASSERT at this point could leave the test with the
    // function still patched.
    const bool looked = platform.function_lookup("Beep", lookup);
    std::memcpy(beep, saved, sizeof saved);
    VirtualProtect(beep, sizeof saved, old, &old);
    FlushInstructionCache(GetCurrentProcess(), beep, sizeof saved);
    ASSERT_TRUE(looked);
    // The program that holds the jump's target comes first, and the exporter has to be found again
    // behind it.
    ASSERT_EQ(lookup.reached, 0);
    ASSERT_GE(lookup.definers.size(), 2u);
    EXPECT_TRUE(lookup.definers[0].program) << lookup.definers[0].path;
    EXPECT_TRUE(std::any_of(lookup.definers.begin() + 1, lookup.definers.end(),
                            [&](const FunctionDefinition& d) { return plain == d.path; }))
        << "the exporter stays among the definers, after the hook";
}

// Has the signature of GetCurrentProcessId; the lookup needs only its address, which lies in this
// program.
DWORD WINAPI kx_own_process_id() { return 7; }

// The import address table slot of this program for a function it imports
// by name, or null.
uintptr_t* import_slot(const char* function) {
    auto* base = reinterpret_cast<uint8_t*>(GetModuleHandleA(nullptr));
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    for (auto* d = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress); d->Name != 0; ++d) {
        // The two arrays run in parallel. The loader overwrites the slots with addresses, while
        // the original thunks keep the names, so the name found at index i belongs to slot i.
        const auto* names = reinterpret_cast<const IMAGE_THUNK_DATA*>(base + d->OriginalFirstThunk);
        auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + d->FirstThunk);
        for (int i = 0; names[i].u1.AddressOfData != 0; ++i) {
            // An import by ordinal has no name, and its value must not be used as an offset to
            // one.
            if (IMAGE_SNAP_BY_ORDINAL(names[i].u1.Ordinal)) continue;
            const auto* by_name = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names[i].u1.AddressOfData);
            if (std::strcmp(reinterpret_cast<const char*>(by_name->Name), function) == 0) {
                // The address of the slot is returned, not its content, so that the caller can
                // replace what it holds.
                return reinterpret_cast<uintptr_t*>(&slots[i].u1.Function);
            }
        }
    }
    return nullptr;
}

// An import address table slot of the game's program that leads outside
// the exporting DLL: the module it leads into is the one reached.
TEST(Win32Platform, AnImportSlotLeadingElsewhereIsTheModuleReached) {
    uintptr_t* slot = import_slot("GetCurrentProcessId");
    // How the program was linked decides whether such a slot exists; without one there is nothing
    // to redirect.
    if (slot == nullptr) GTEST_SKIP() << "this program does not import it by name";
    Win32Platform platform;
    FunctionLookup lookup;
    ASSERT_TRUE(platform.function_lookup("GetCurrentProcessId", lookup));
    ASSERT_GE(lookup.reached, 0);
    EXPECT_FALSE(lookup.definers[size_t(lookup.reached)].program);
    DWORD old = 0;
    // Import slots can lie in read-only memory, so the page is made writable before the exchange
    // and gets its old rights back afterwards.
    ASSERT_TRUE(VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &old));
    const uintptr_t saved = *slot;
    *slot = reinterpret_cast<uintptr_t>(&kx_own_process_id);
    // Until the slot is restored, calls through it return 7 instead of the process id, so only
    // this lookup runs in between and its result is asserted later.
    const bool looked = platform.function_lookup("GetCurrentProcessId", lookup);
    *slot = saved;
    VirtualProtect(slot, sizeof *slot, old, &old);
    ASSERT_TRUE(looked);
    ASSERT_EQ(lookup.reached, 0);
    EXPECT_TRUE(lookup.definers[0].program) << lookup.definers[0].path;
    EXPECT_GE(lookup.definers.size(), 2u);
}

TEST(Win32Platform, NamesOfThisPlatform) {
    EXPECT_EQ(system_platform().platform_letter(), 'W');
    EXPECT_STREQ(system_platform().library_extension(), ".dll");
}

}  // namespace
}  // namespace kx
