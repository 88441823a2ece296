// The fake platform's answers to the protection scans: whatever the test
// scripted, and real folder listings inside the file root.
#include <algorithm>
#include <cstring>
#include <filesystem>

#include "platform/fake/fake_platform.h"

namespace kx {

namespace {

// Copies text into a fixed array and ends it with a zero, cutting what does not fit: with size 4,
// "agent" becomes "age". The size must be at least 1, because size - 1 would otherwise wrap to a
// huge count.
void copy_text(char* out, size_t size, const std::string& text) {
    const size_t n = std::min(text.size(), size - 1);
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

}  // namespace

void FakePlatform::add_memory(uintptr_t start, std::vector<uint8_t> bytes, bool writable, bool executable,
                              bool anonymous) {
    FakeRegion fake;
    fake.region.start = start;
    fake.region.size = bytes.size();
    fake.region.readable = true;
    fake.region.writable = writable;
    fake.region.executable = executable;
    fake.region.anonymous = anonymous;
    // A region made here is either anonymous or an image, never both or neither; add_region takes
    // other combinations.
    fake.region.image = !anonymous;
    add_region(fake.region, std::move(bytes));
}

void FakePlatform::add_region(MemoryRegion region, std::vector<uint8_t> bytes) {
    FakeRegion fake;
    fake.region = region;
    // Whatever size the caller filled in is replaced, so size and bytes.size() stay equal.
    // read_memory finds a region by size and then copies from bytes, so it relies on this.
    fake.region.size = bytes.size();
    fake.bytes = std::move(bytes);
    memory_.push_back(std::move(fake));
    // Keeps the regions in address order, which is the order both listings hand them out in.
    std::sort(memory_.begin(), memory_.end(),
              [](const FakeRegion& a, const FakeRegion& b) { return a.region.start < b.region.start; });
}

// The size follows the new bytes, while start and therefore the sorted order stay as they were.
// When no region starts exactly at start, nothing changes.
void FakePlatform::set_region_bytes(uintptr_t start, std::vector<uint8_t> bytes) {
    for (FakeRegion& fake : memory_) {
        if (fake.region.start != start) continue;
        fake.region.size = bytes.size();
        fake.bytes = std::move(bytes);
        return;
    }
}

void FakePlatform::add_process(uint32_t id, const std::string& name, const std::string& executable, bool same_user) {
    FakeProcess process;
    process.entry.id = id;
    copy_text(process.entry.name, sizeof process.entry.name, name);
    copy_text(process.entry.executable, sizeof process.entry.executable, executable);
    process.same_user = same_user;
    // Replaces the whole record, so an identity or descriptors set earlier for this id are lost;
    // add the process before setting them.
    processes_[id] = process;
}

bool FakePlatform::loaded_modules(std::vector<LoadedModule>& modules) {
    modules = modules_;
    return true;
}

bool FakePlatform::memory_regions(std::vector<MemoryRegion>& regions) {
    regions.clear();
    for (const FakeRegion& fake : memory_) regions.push_back(fake.region);
    return true;
}

namespace {

// The next part of a list held whole: from next, at most the fake's part
// size, one entry only once the clock is past the deadline.
template <typename Entry, typename Source, typename Fn>
ListingPart next_part(std::vector<Entry>& out, bool fresh, bool late, size_t& next, size_t& handed, const Source& source,
                      Fn entry_of) {
    // Only a fresh call empties the output and rewinds; later calls append to it and go on from
    // the index kept in next. With 250 entries the parts are 100, 100 and 50, answered more, more,
    // done.
    if (fresh) {
        out.clear();
        next = 0;
    }
    // Even a late call hands out one entry, so a caller that repeats until done still finishes.
    const size_t most = late ? 1 : FakePlatform::kListingPartEntries;
    handed = 0;
    while (next < source.size() && handed < most) {
        out.push_back(entry_of(source[next++]));
        handed += 1;
    }
    return next < source.size() ? ListingPart::more : ListingPart::done;
}

}  // namespace

ListingPart FakePlatform::loaded_modules_part(std::vector<LoadedModule>& modules, bool fresh, uint64_t deadline) {
    // The deadline is in microseconds and counts as passed once reached: at tick 5 the clock reads
    // 5000, so a deadline of 5000 is already late.
    return next_part(modules, fresh, microseconds() >= deadline, module_listing_next_, last_listing_part_, modules_,
                     [](const LoadedModule& m) { return m; });
}

ListingPart FakePlatform::memory_regions_part(std::vector<MemoryRegion>& regions, bool fresh, uint64_t deadline) {
    return next_part(regions, fresh, microseconds() >= deadline, region_listing_next_, last_listing_part_, memory_,
                     [](const FakeRegion& r) { return r.region; });
}

// Copies piece by piece across regions that touch and stops at the first address no region holds,
// returning the bytes copied so far. With 16-byte regions at 0x1000 and 0x1010, reading 32 bytes
// from 0x1008 takes 8 from the first and 16 from the second, and returns 24. The regions' rights
// are not consulted.
size_t FakePlatform::read_memory(uintptr_t address, void* buffer, size_t size) {
    size_t done = 0;
    while (done < size) {
        const uintptr_t at = address + done;
        const FakeRegion* holder = nullptr;
        for (const FakeRegion& fake : memory_) {
            // Subtracting start first avoids the overflow that start + size could have at the top
            // of the address space.
            if (at >= fake.region.start && at - fake.region.start < fake.region.size) holder = &fake;
        }
        if (holder == nullptr) break;
        const size_t from = size_t(at - holder->region.start);
        const size_t n = std::min(size - done, holder->bytes.size() - from);
        std::memcpy(static_cast<uint8_t*>(buffer) + done, holder->bytes.data() + from, n);
        done += n;
    }
    return done;
}

bool FakePlatform::user_processes(std::vector<uint32_t>& ids) {
    ids.clear();
    for (const auto& [id, process] : processes_) {
        if (process.same_user && id != process_id_) ids.push_back(id);
    }
    return true;
}

bool FakePlatform::process_entry(uint32_t id, ProcessEntry& entry) {
    // Counted before the lookup, so failed reads count too.
    ++process_reads_;
    const auto found = processes_.find(id);
    if (found == processes_.end() || !found->second.same_user) return false;
    entry = found->second.entry;
    return true;
}

std::FILE* FakePlatform::open_process_program(uint32_t id, ProgramIdentity& identity) {
    const auto found = processes_.find(id);
    if (found == processes_.end() || !found->second.same_user || found->second.entry.executable[0] == '\0') {
        return nullptr;
    }
    // The system's own read of the process's program, not a file the
    // module names: a form that guards the module's files does not see it.
    std::FILE* file = FakePlatform::open_file(found->second.entry.executable, "rb");
    if (file == nullptr) return nullptr;
    ++program_opens_;
    identity = found->second.identity;
    // The size comes from the file itself, replacing any the test set; the second seek lets the
    // caller read from the beginning.
    std::fseek(file, 0, SEEK_END);
    identity.size = uint64_t(std::ftell(file));
    std::fseek(file, 0, SEEK_SET);
    return file;
}

void FakePlatform::set_descriptors(uint32_t id, size_t descriptors, bool holds_memory, bool hidden) {
    FakeProcess& process = processes_[id];
    process.descriptors = descriptors;
    process.holds_memory = holds_memory;
    process.hidden = hidden;
}

// Resumes at descriptor next and looks at no more than limit of them; next becomes -1 when there
// is nothing left to look at. With 5 descriptors, the last one the holder, and limit 2, calls
// starting from 0 leave next at 2, then 4, and the third reads one and answers yes. A no with next
// not -1 therefore means only "not found so far".
HolderCheck FakePlatform::holds_memory_file(uint32_t id, int& next, size_t limit, size_t& read) {
    read = 0;
    const auto found = processes_.find(id);
    if (found == processes_.end() || !found->second.same_user || found->second.hidden) {
        next = -1;
        return HolderCheck::unreadable;
    }
    const FakeProcess& process = found->second;
    while (size_t(next) < process.descriptors && read < limit) {
        ++read;
        ++descriptor_reads_;
        if (process.holds_memory && size_t(next) + 1 == process.descriptors) {
            next = -1;
            return HolderCheck::yes;
        }
        ++next;
    }
    if (size_t(next) >= process.descriptors) next = -1;
    return HolderCheck::no;
}

bool FakePlatform::function_lookup(const char* name, FunctionLookup& lookup) {
    // Cleared first, so an unknown name returns true with an empty answer, while false means the
    // lookup could not be made at all.
    lookup = FunctionLookup{};
    if (!lookups_known_) return false;
    const auto found = functions_.find(name);
    if (found != functions_.end()) lookup = found->second;
    return true;
}

bool FakePlatform::drive_identifiers(std::vector<std::string>& identifiers) {
    identifiers = drives_;
    return true;
}

bool FakePlatform::system_library_folders(std::vector<std::string>& folders) {
    folders = {"/usr/lib", "C:\\Windows\\System32"};
    return true;
}

bool FakePlatform::list_folder(const char* path, std::vector<FolderEntry>& entries, size_t limit, bool& more) {
    entries.clear();
    more = false;
    std::vector<std::string> names;
    if (memory_files_ != nullptr) {
        if (!memory_files_->list(host_path(path), names)) return false;
    } else {
        std::error_code error;
        std::filesystem::directory_iterator folder(host_path(path), error);
        if (error) return false;
        for (const auto& entry : folder) names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());  // a stable order for the tests
    for (const std::string& name : names) {
        // Tested before adding, so more is set only when a further name really exists: 3 names
        // with limit 3 leave it false. As the names are already sorted, the cut keeps the first
        // ones in order.
        if (entries.size() >= limit) {
            more = true;
            break;
        }
        FolderEntry item;
        copy_text(item.name, sizeof item.name, name);
        entries.push_back(item);
    }
    return true;
}

}  // namespace kx
