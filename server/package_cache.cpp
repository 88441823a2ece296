/*
 * Loads package files from a folder on request and gives out shared objects that cut their pieces
 * lazily. PackageCache::get checks the name, then the map, and goes to disk only on a miss; a
 * failed read stores nothing, so the next request tries again.
 */
#include "package_cache.h"

#include <fstream>
#include <iterator>

#include "kestrix/shared_values.h"

namespace kx::server {

namespace {
// Larger files are no package of ours: pieces are numbered 0 to 32766.
constexpr std::streamoff kMaxPackageFile = std::streamoff(32767) * kx::shared::kFilePieceLength;
// Packages held at once; the oldest name goes when a new one comes.
constexpr size_t kMaxPackagesHeld = 16;
// A piece message: kind, 16-bit number, the bytes.
constexpr size_t kPieceHeader = 3;

bool plain_name(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\\') == std::string::npos && name.find(':') == std::string::npos;
}
}  // namespace

// The initialisers rely on the header's member order: delivery_ comes first because the
// announcement and the piece count are taken from it.
ServedPackage::ServedPackage(std::string name, kx::peer::Bytes file)
    : delivery_(std::move(name), std::move(file)),
      announcement_(delivery_.announcement()),
      pieces_(size_t(delivery_.piece_count())) {}

const kx::peer::Bytes& ServedPackage::piece(size_t n) {
    kx::peer::Bytes& piece = pieces_.at(n);
    if (piece.empty()) {
        piece = delivery_.piece(int(n));
        ++cut_;
    }
    return piece;
}

size_t ServedPackage::piece_size(size_t n) const {
    const size_t at = n * size_t(kx::shared::kFilePieceLength);
    // With a piece length of L, a file of 2.5 L gives 3 + L for piece 0, 3 + L/2 for piece 2 and a
    // bare 3 past the end.
    const size_t left = at < file_size() ? file_size() - at : 0;
    return kPieceHeader + (left < size_t(kx::shared::kFilePieceLength) ? left : size_t(kx::shared::kFilePieceLength));
}

std::shared_ptr<ServedPackage> PackageCache::get(const std::string& name) {
    if (folder_.empty() || !plain_name(name)) return nullptr;
    if (const auto found = packages_.find(name); found != packages_.end()) return found->second;
    std::ifstream in(folder_ + "/" + name, std::ios::binary | std::ios::ate);
    if (!in || in.tellg() > kMaxPackageFile) return nullptr;
    in.seekg(0);
    ++reads_;
    kx::peer::Bytes file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) return nullptr;
    auto package = std::make_shared<ServedPackage>(name, std::move(file));
    // An evicted package lives on while a client holds its shared_ptr; a later get of that name
    // reads the file anew.
    if (packages_.size() >= kMaxPackagesHeld) packages_.erase(packages_.begin());
    packages_[name] = package;
    return package;
}

}  // namespace kx::server
