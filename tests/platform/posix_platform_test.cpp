#include "platform/posix/posix_platform.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "kestrix/agent.h"

namespace {
// The process's fsync calls, counted on their way to the kernel, to see
// which replacements wait for the disk.
std::atomic<int> g_fsync_calls{0};
}  // namespace

extern "C" int fsync(int fd) {
    g_fsync_calls.fetch_add(1);
    return static_cast<int>(::syscall(SYS_fsync, fd));
}

namespace kx {
namespace {

TEST(PosixPlatform, HostPathsUseForwardSlashes) {
    EXPECT_EQ(PosixPlatform::to_host_path("kx\\dll\\wa000123.so"), "kx/dll/wa000123.so");
    EXPECT_EQ(PosixPlatform::to_host_path("C:\\game/x"), "C:/game/x");
    EXPECT_EQ(PosixPlatform::to_host_path(nullptr), "");
}

// Files in a private directory that the test makes the working directory,
// because the module writes relative paths with '\'.
class PosixFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/kxposix.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        directory_ = pattern;
        previous_ = std::filesystem::current_path();
        std::filesystem::current_path(directory_);
    }

    void TearDown() override {
        std::filesystem::current_path(previous_);
        std::filesystem::remove_all(directory_);
    }

    PosixPlatform platform_;
    std::filesystem::path directory_;
    std::filesystem::path previous_;
};

TEST_F(PosixFilesTest, MakeWritableAddsOwnerWrite) {
    std::ofstream("locked.dat") << "x";
    ASSERT_EQ(chmod("locked.dat", 0444), 0);
    EXPECT_TRUE(platform_.make_writable("locked.dat"));
    struct stat info {};
    ASSERT_EQ(stat("locked.dat", &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);
    EXPECT_FALSE(platform_.make_writable("absent.dat"));
}

std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Names in a folder other than the ones given: temporary files left behind.
std::vector<std::string> strangers(const std::filesystem::path& folder, std::vector<std::string> known) {
    std::vector<std::string> out;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (std::find(known.begin(), known.end(), name) == known.end()) out.push_back(name);
    }
    return out;
}

// The player's own protection of a file stays when the module replaces it
// (the rest of replace_file: platform_contract_test.cpp).
TEST_F(PosixFilesTest, ReplaceFileKeepsThePlayersPermissions) {
    ASSERT_TRUE(platform_.make_directory("kx"));
    std::ofstream(directory_ / "kx" / "names.dat") << "old names, a longer text than the new one";
    ASSERT_EQ(chmod((directory_ / "kx" / "names.dat").c_str(), 0600), 0);
    const std::string names = "new names";
    ASSERT_TRUE(platform_.replace_file("kx\\names.dat", names.data(), names.size()));
    EXPECT_EQ(read_text(directory_ / "kx" / "names.dat"), names);
    struct stat info {};
    ASSERT_EQ(stat((directory_ / "kx" / "names.dat").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u) << "the player's own protection stays";
    EXPECT_EQ(strangers(directory_ / "kx", {"names.dat"}), std::vector<std::string>{});
}

// A real failed write: the file-size limit makes write() fail with EFBIG at
// a chosen byte, as a full disk would. The same for the replacement that
// does not wait for the disk.
TEST_F(PosixFilesTest, AWriteThatFailsAtAnyByteKeepsTheWholeOldFile) {
    const std::string old_text = "the old file, which must survive";
    const std::string new_text = "the new file, written whole or not at all";
    using Replace = bool (PosixPlatform::*)(const char*, const void*, size_t);
    for (Replace replace : {&PosixPlatform::replace_file, &PosixPlatform::replace_file_unflushed}) {
        std::ofstream("kept.dat") << old_text;
        rlimit previous{};
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &previous), 0);
        void (*previous_handler)(int) = signal(SIGXFSZ, SIG_IGN);
        for (size_t at = 0; at < new_text.size(); ++at) {
            rlimit limit = previous;
            limit.rlim_cur = at;
            ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
            const bool replaced = (platform_.*replace)("kept.dat", new_text.data(), new_text.size());
            ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &previous), 0);
            EXPECT_FALSE(replaced) << "failing at byte " << at;
            EXPECT_EQ(read_text("kept.dat"), old_text) << "failing at byte " << at;
            EXPECT_EQ(strangers(directory_, {"kept.dat"}), std::vector<std::string>{}) << "failing at byte " << at;
        }
        signal(SIGXFSZ, previous_handler);
        ASSERT_TRUE((platform_.*replace)("kept.dat", new_text.data(), new_text.size()));
        EXPECT_EQ(read_text("kept.dat"), new_text);
    }
}

// Saved screenshots do not hold the game's frame while a busy disk takes
// their bytes (tens of milliseconds on a loaded machine); every other
// rewritten file waits until it and its folder entry are on the disk.
TEST_F(PosixFilesTest, OnlyTheUnflushedReplacementLeavesTheDiskUnwaitedFor) {
    const std::string shot = "a screenshot's bytes";
    std::ofstream("0101_000.png") << "an older screenshot of the same name";
    int before = g_fsync_calls.load();
    ASSERT_TRUE(platform_.replace_file_unflushed("0101_000.png", shot.data(), shot.size()));
    EXPECT_EQ(g_fsync_calls.load(), before);
    EXPECT_EQ(read_text("0101_000.png"), shot);
    ASSERT_TRUE(platform_.replace_file_unflushed("0101_001.png", shot.data(), shot.size()));
    EXPECT_EQ(read_text("0101_001.png"), shot);
    EXPECT_EQ(strangers(directory_, {"0101_000.png", "0101_001.png"}), std::vector<std::string>{});

    before = g_fsync_calls.load();
    ASSERT_TRUE(platform_.replace_file("kxns.dat", shot.data(), shot.size()));
    EXPECT_EQ(g_fsync_calls.load(), before + 2) << "the file, then its folder";
}

TEST_F(PosixFilesTest, OnlyAFolderOfTheUserThatNobodyElseMayWriteIsPrivate) {
    ASSERT_TRUE(platform_.make_directory("home"));
    const std::string home = (directory_ / "home").string();
    struct Case {
        mode_t mode;
        bool accepted;
        const char* reason;
    };
    const Case cases[] = {{0700, true, ""},
                          {0755, true, ""},
                          {0775, false, "writable by its group (mode 0775)"},
                          {0757, false, "writable by others (mode 0757)"},
                          {01777, false, "writable by others (mode 1777)"}};
    for (const Case& c : cases) {
        ASSERT_EQ(chmod(home.c_str(), c.mode), 0);
        std::string reason;
        EXPECT_EQ(platform_.directory_is_private("home", reason), c.accepted) << std::oct << c.mode;
        EXPECT_EQ(reason, c.reason) << std::oct << c.mode;
    }
    std::string reason;
    EXPECT_FALSE(platform_.directory_is_private("absent", reason));
    ASSERT_EQ(chmod(home.c_str(), 0755), 0);
    if (chown(home.c_str(), 65534, gid_t(-1)) != 0) GTEST_SKIP() << "only root can give the folder away";
    EXPECT_FALSE(platform_.directory_is_private("home", reason));
    EXPECT_EQ(reason, "owned by user 65534, not by user " + std::to_string(geteuid()));
}

kx_word ask_version(Platform& platform, void* library) {
    auto entry = reinterpret_cast<kx_agent_entry_fn>(platform.find_routine(library, KX_AGENT_ENTRY));
    return entry != nullptr ? entry(nullptr, KX_AGENT_VERSION, 0, nullptr) : -1;
}

// The attack between check and load: the moment the bytes were approved,
// another library takes the file's place. What runs is what was approved.
TEST_F(PosixFilesTest, AVerifiedLoadRunsTheCheckedBytesEvenWhenTheFileIsSwapped) {
    std::filesystem::copy_file(KX_TEST_AGENT_OLD_PATH, "agent.so");
    const auto approved = read_text(KX_TEST_AGENT_OLD_PATH);
    int checks = 0;
    void* library = platform_.load_verified_library("agent.so", 1 << 24, [&](const uint8_t* bytes, size_t length) {
        ++checks;
        std::filesystem::copy_file(KX_TEST_AGENT_NEW_PATH, "swapped.so");
        std::filesystem::rename("swapped.so", "agent.so");
        return std::string(reinterpret_cast<const char*>(bytes), length) == approved;
    });
    ASSERT_NE(library, nullptr);
    EXPECT_EQ(checks, 1);
    EXPECT_EQ(ask_version(platform_, library), KX_TEST_AGENT_OLD);

    // The file now holds the other library: loaded from it, beside the first.
    void* other = platform_.load_verified_library("agent.so", 1 << 24, [](const uint8_t*, size_t) { return true; });
    ASSERT_NE(other, nullptr);
    EXPECT_NE(other, library);
    EXPECT_EQ(ask_version(platform_, other), KX_TEST_AGENT_NEW);
    EXPECT_EQ(ask_version(platform_, library), KX_TEST_AGENT_OLD);
    platform_.free_library(other);
    platform_.free_library(library);

    // Freed and loaded again, by whatever descriptor: the bytes given now.
    for (const char* source : {KX_TEST_AGENT_OLD_PATH, KX_TEST_AGENT_NEW_PATH, KX_TEST_AGENT_OLD_PATH}) {
        std::filesystem::copy_file(source, "agent.so", std::filesystem::copy_options::overwrite_existing);
        void* again = platform_.load_verified_library("agent.so", 1 << 24, [](const uint8_t*, size_t) { return true; });
        ASSERT_NE(again, nullptr);
        EXPECT_EQ(ask_version(platform_, again),
                  std::string(source) == KX_TEST_AGENT_OLD_PATH ? KX_TEST_AGENT_OLD : KX_TEST_AGENT_NEW);
        platform_.free_library(again);
    }
}

TEST_F(PosixFilesTest, AVerifiedLoadRefusesWhatTheCheckRefusesOrWhatIsTooLarge) {
    std::filesystem::copy_file(KX_TEST_AGENT_PLANTED_PATH, "agent.so");
    const std::string marker = (directory_ / "marker").string();
    ASSERT_EQ(setenv("KX_PLANTED_MARKER", marker.c_str(), 1), 0);
    EXPECT_EQ(platform_.load_verified_library("agent.so", 1 << 24, [](const uint8_t*, size_t) { return false; }),
              nullptr);
    const auto size = std::filesystem::file_size("agent.so");
    bool asked = false;
    EXPECT_EQ(platform_.load_verified_library("agent.so", size - 1,
                                              [&](const uint8_t*, size_t) { return asked = true; }),
              nullptr);
    EXPECT_FALSE(asked) << "a file above the limit is not even read";
    EXPECT_EQ(platform_.load_verified_library("absent.so", 1 << 24, [](const uint8_t*, size_t) { return true; }),
              nullptr);
    unsetenv("KX_PLANTED_MARKER");
    EXPECT_FALSE(std::filesystem::exists(marker)) << "the refused library never ran";
}

// libc stands in for a module library: it is certainly there and exports getpid.
TEST(PosixPlatform, LoadsLibraryAndFindsRoutine) {
    Dl_info info{};
    ASSERT_NE(dladdr(reinterpret_cast<void*>(&::getpid), &info), 0);
    ASSERT_NE(info.dli_fname, nullptr);

    PosixPlatform platform;
    void* library = platform.load_library(info.dli_fname);
    ASSERT_NE(library, nullptr);
    auto routine = reinterpret_cast<pid_t (*)()>(platform.find_routine(library, "getpid"));
    ASSERT_NE(routine, nullptr);
    EXPECT_EQ(routine(), getpid());
    EXPECT_EQ(platform.find_routine(library, "no_such_routine_here"), nullptr);
    platform.free_library(library);
}

// A bare file name means the working directory, never the system's library
// search path.
TEST(PosixPlatform, BareLibraryNameIsNotSearchedOnTheSystemPath) {
    Dl_info info{};
    ASSERT_NE(dladdr(reinterpret_cast<void*>(&::getpid), &info), 0);
    const std::string name = std::filesystem::path(info.dli_fname).filename();
    ASSERT_FALSE(std::filesystem::exists(name));

    PosixPlatform platform;
    EXPECT_EQ(platform.load_library(name.c_str()), nullptr);
}

TEST(PosixPlatform, MemoryInfoHasPageSizeAndRange) {
    PosixPlatform platform;
    const MemoryInfo info = platform.memory_info();
    EXPECT_EQ(info.page_size, uint32_t(sysconf(_SC_PAGESIZE)));
    EXPECT_LT(info.lowest_address, reinterpret_cast<uintptr_t>(&info));
    EXPECT_GT(info.highest_address, reinterpret_cast<uintptr_t>(&info));
}

// Run plain, nothing is preloaded and the program's dependencies are not
// taken for preloads; run under the test's preloaded library (which clears
// LD_PRELOAD as it loads), exactly that library is.
TEST(PosixPlatform, PreloadsAreTheLoadersNotTheEnvironments) {
    const char* expected = std::getenv("KX_TEST_PRELOAD");
    PosixPlatform platform;
    std::vector<LoadedModule> modules;
    ASSERT_TRUE(platform.loaded_modules(modules));
    std::vector<std::string> preloaded;
    for (const LoadedModule& module : modules) {
        if (module.preloaded) preloaded.emplace_back(module.path);
    }
    if (expected == nullptr) {
        EXPECT_TRUE(preloaded.empty()) << preloaded.front();
        // The dependencies are still listed, after the program.
        EXPECT_GT(modules.size(), 2u);
        return;
    }
    EXPECT_EQ(std::getenv("LD_PRELOAD"), nullptr) << "the test library clears the variable";
    ASSERT_EQ(preloaded.size(), 1u);
    EXPECT_EQ(std::filesystem::canonical(preloaded[0]), std::filesystem::canonical(expected));
}

const MemoryRegion* region_at(const std::vector<MemoryRegion>& regions, const void* address) {
    for (const MemoryRegion& region : regions) {
        if (region.start == reinterpret_cast<uintptr_t>(address)) return &region;
    }
    return nullptr;
}

// Code left execute-only is still read (the memory file reads what
// process_vm_readv cannot); memory-file and deleted-file code is told
// apart from a folder's file; the kernel's vsyscall page is left out.
TEST(PosixPlatform, ExecuteOnlyCodeIsReadAndUnbackedCodeIsTold) {
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    auto* xonly = static_cast<uint8_t*>(mmap(nullptr, page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(xonly, MAP_FAILED);
    for (size_t i = 0; i < page; ++i) xonly[i] = uint8_t(i * 7 + 1);
    ASSERT_EQ(mprotect(xonly, page, PROT_EXEC), 0);

    const int memory = memfd_create("kx-test-code", MFD_CLOEXEC);
    ASSERT_GE(memory, 0);
    ASSERT_EQ(ftruncate(memory, off_t(page)), 0);
    void* from_memory = mmap(nullptr, page, PROT_READ | PROT_EXEC, MAP_PRIVATE, memory, 0);
    close(memory);
    ASSERT_NE(from_memory, MAP_FAILED);
    const std::string path = (std::filesystem::temp_directory_path() / "kx-deleted-code").string();
    const int file = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(file, 0);
    ASSERT_EQ(ftruncate(file, off_t(page)), 0);
    void* from_deleted = mmap(nullptr, page, PROT_READ | PROT_EXEC, MAP_PRIVATE, file, 0);
    close(file);
    unlink(path.c_str());
    ASSERT_NE(from_deleted, MAP_FAILED);

    PosixPlatform platform;
    // Under a user-mode emulator (qemu-i386) the system sees the emulator's
    // memory and mappings, not this program's.
    const std::vector<uint8_t> known(64, 1);
    uint8_t probe[64] = {};
    if (platform.read_memory(reinterpret_cast<uintptr_t>(known.data()), probe, sizeof probe) != sizeof probe ||
        probe[63] != 1) {
        munmap(xonly, page);
        munmap(from_memory, page);
        munmap(from_deleted, page);
        GTEST_SKIP() << "this process's memory is not the system's view of it";
    }
    std::vector<uint8_t> copy(page);
    const size_t got = platform.read_memory(reinterpret_cast<uintptr_t>(xonly), copy.data(), page);
    std::vector<MemoryRegion> regions;
    ASSERT_TRUE(platform.memory_regions(regions));
    const MemoryRegion* x = region_at(regions, xonly);
    const MemoryRegion* m = region_at(regions, from_memory);
    const MemoryRegion* d = region_at(regions, from_deleted);
    munmap(xonly, page);
    munmap(from_memory, page);
    munmap(from_deleted, page);

    if (access("/proc/self/mem", R_OK) == 0) {
        ASSERT_EQ(got, page);
        for (size_t i = 0; i < page; ++i) ASSERT_EQ(copy[i], uint8_t(i * 7 + 1)) << i;
    }
    ASSERT_TRUE(x && m && d);
    EXPECT_TRUE(x->executable && !x->readable && x->anonymous);
    EXPECT_TRUE(m->executable && m->memory_file && !m->deleted);
    EXPECT_TRUE(d->executable && d->deleted && !d->memory_file);
    for (const MemoryRegion& region : regions) {
        EXPECT_NE(region.start, uintptr_t(0xFFFFFFFFFF600000ull)) << "the vsyscall page";
    }
}

// Whether an outside writer was possible: the process's dumpable flag and
// the system's ptrace restriction, as the system has them.
TEST(PosixPlatform, TracerStateTellsWhetherAnotherProcessCouldAttach) {
    PosixPlatform platform;
    const TracerState state = platform.tracer();
    ASSERT_TRUE(state.known);
    EXPECT_EQ(state.dumpable, prctl(PR_GET_DUMPABLE, 0, 0, 0, 0));
    std::ifstream scope("/proc/sys/kernel/yama/ptrace_scope");
    int expected = 0;
    if (scope) scope >> expected;
    EXPECT_EQ(state.ptrace_restriction, expected);
}

// The function's definitions in the loader's order, read from the modules'
// own symbol tables: a hook preloaded is reached first, ahead of libc; the
// same hook opened later is a definition the game's calls never reach.
TEST(PosixPlatform, AFunctionIsReachedInTheFirstModuleThatDefinesIt) {
    PosixPlatform platform;
    // Under a user-mode emulator (qemu-i386) the system sees the emulator's
    // memory, not this program's.
    const std::vector<uint8_t> known(64, 1);
    uint8_t probe[64] = {};
    if (platform.read_memory(reinterpret_cast<uintptr_t>(known.data()), probe, sizeof probe) != sizeof probe ||
        probe[63] != 1) {
        GTEST_SKIP() << "this process's memory is not the system's view of it";
    }
    const std::string hook = std::filesystem::canonical(KX_TEST_SLEEP_HOOK_PATH);
    const bool preloaded = std::getenv("KX_TEST_SLEEP_HOOK") != nullptr;
    void* opened = preloaded ? nullptr : dlopen(KX_TEST_SLEEP_HOOK_PATH, RTLD_NOW | RTLD_GLOBAL);
    ASSERT_TRUE(preloaded || opened != nullptr);
    FunctionLookup lookup;
    ASSERT_TRUE(platform.function_lookup("nanosleep", lookup));
    ASSERT_GE(lookup.reached, 0);
    int hook_at = -1, libc_at = -1;
    for (size_t i = 0; i < lookup.definers.size(); ++i) {
        const std::string path = lookup.definers[i].path;
        if (std::filesystem::canonical(path) == hook) hook_at = int(i);
        if (path.find("/libc.so") != std::string::npos) libc_at = int(i);
        EXPECT_FALSE(lookup.definers[i].program);
    }
    ASSERT_GE(hook_at, 0);
    ASSERT_GE(libc_at, 0);
    if (preloaded) {
        EXPECT_EQ(lookup.reached, hook_at);
        EXPECT_TRUE(lookup.definers[size_t(hook_at)].preloaded);
        EXPECT_LT(hook_at, libc_at);
    } else {
        EXPECT_LT(lookup.reached, hook_at) << "opened later: never reached";
        EXPECT_FALSE(lookup.definers[size_t(hook_at)].preloaded);
        dlclose(opened);
    }
    ASSERT_TRUE(platform.function_lookup("kx_defined_by_nothing", lookup));
    EXPECT_EQ(lookup.reached, -1);
    EXPECT_TRUE(lookup.definers.empty());
}

// Another process of the user that holds this process's memory file open is
// told; one that does not is not; its program is the file it runs, with the
// identity that the digest cache keys on.
TEST(PosixPlatform, AProcessHoldingThisProcesssMemoryFileIsTold) {
    int ready[2], hold[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(hold), 0);
    prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);  // under Yama's restriction
    const pid_t parent = getpid();
    std::vector<pid_t> children;
    for (bool open_memory : {true, false}) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(hold[1]);
            char path[48];
            std::snprintf(path, sizeof path, "/proc/%d/mem", int(parent));
            // A few other descriptors first, so that the answer takes parts.
            for (int i = 0; i < 5; ++i) (void)!dup(0);
            const int fd = open_memory ? open(path, O_RDONLY) : 0;
            const char state = fd >= 0 ? 'y' : 'n';
            (void)!write(ready[1], &state, 1);
            char any;
            (void)!read(hold[0], &any, 1);
            _exit(0);
        }
        children.push_back(child);
        char state = 0;
        ASSERT_EQ(read(ready[0], &state, 1), 1);
        if (state != 'y') {
            close(hold[1]);
            GTEST_SKIP() << "the system lets no process open this one's memory";
        }
    }
    PosixPlatform platform;
    int next = 0;
    size_t read_count = 0, total = 0;
    HolderCheck held = HolderCheck::no;
    while (next >= 0) {
        held = platform.holds_memory_file(uint32_t(children[0]), next, 2, read_count);
        EXPECT_LE(read_count, 2u);
        total += read_count;
        if (held != HolderCheck::no) break;
    }
    EXPECT_EQ(held, HolderCheck::yes);
    EXPECT_GT(total, 2u) << "read in parts";
    next = 0;
    while (next >= 0) held = platform.holds_memory_file(uint32_t(children[1]), next, 64, read_count);
    EXPECT_EQ(held, HolderCheck::no);

    ProgramIdentity identity;
    std::FILE* program = platform.open_process_program(uint32_t(children[1]), identity);
    ASSERT_NE(program, nullptr);
    std::fclose(program);
    struct stat own {};
    ASSERT_EQ(stat("/proc/self/exe", &own), 0);
    EXPECT_EQ(identity.inode, uint64_t(own.st_ino));
    EXPECT_EQ(identity.size, uint64_t(own.st_size));

    close(hold[1]);
    for (pid_t child : children) waitpid(child, nullptr, 0);
    int after = 0;
    EXPECT_NE(platform.holds_memory_file(uint32_t(children[0]), after, 64, read_count), HolderCheck::yes) << "gone";
}

TEST(PosixPlatform, NamesOfThisPlatform) {
    EXPECT_EQ(system_platform().platform_letter(), 'L');
    EXPECT_STREQ(system_platform().library_extension(), ".so");
}

}  // namespace
}  // namespace kx
