#include "package_cache.h"

#include <fstream>
#include <iterator>

#include "kxpeer/update.h"

namespace kx::server {

namespace {
// Larger files are no package of ours: the pieces' 16-bit numbers hold 64 MiB.
constexpr std::streamoff kMaxPackageFile = 32 << 20;
// Packages held at once; the oldest name goes when a new one comes.
constexpr size_t kMaxPackagesHeld = 16;

bool plain_name(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\\') == std::string::npos && name.find(':') == std::string::npos;
}
}  // namespace

std::shared_ptr<const ServedPackage> PackageCache::get(const std::string& name) {
    if (folder_.empty() || !plain_name(name)) return nullptr;
    if (const auto found = packages_.find(name); found != packages_.end()) return found->second;
    std::ifstream in(folder_ + "/" + name, std::ios::binary | std::ios::ate);
    if (!in || in.tellg() > kMaxPackageFile) return nullptr;
    in.seekg(0);
    ++reads_;
    kx::peer::Bytes file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (!in.eof() && !in) return nullptr;
    const kx::peer::UpdateDelivery delivery(name, std::move(file));
    auto package = std::make_shared<ServedPackage>();
    package->name = name;
    package->file_size = delivery.file().size();
    package->announcement = delivery.announcement();
    package->pieces.reserve(size_t(delivery.piece_count()));
    for (int i = 0; i < delivery.piece_count(); ++i) package->pieces.push_back(delivery.piece(i));
    if (packages_.size() >= kMaxPackagesHeld) packages_.erase(packages_.begin());
    packages_[name] = package;
    return package;
}

}  // namespace kx::server
