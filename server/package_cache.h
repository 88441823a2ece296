// Update packages as the server serves them: each file read from the
// package folder once and held (one copy for every client that asks), its
// announcement made with it, and each piece cut the first time any client
// is sent it, then kept, so that no frame pays for cutting a whole package.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kxpeer/update.h"
#include "kxpeer/wire.h"

namespace kx::server {

class ServedPackage {
public:
    ServedPackage(std::string name, kx::peer::Bytes file);

    const std::string& name() const { return delivery_.name(); }
    size_t file_size() const { return delivery_.file().size(); }
    const kx::peer::Bytes& announcement() const { return announcement_; }
    size_t piece_count() const { return pieces_.size(); }
    // Piece n's message (n < piece_count()), cut on its first use.
    const kx::peer::Bytes& piece(size_t n);
    // Its size once framed as a message, without cutting it.
    size_t piece_size(size_t n) const;
    // Pieces cut so far (each once, whatever the clients).
    size_t pieces_cut() const { return cut_; }

private:
    kx::peer::UpdateDelivery delivery_;
    kx::peer::Bytes announcement_;
    std::vector<kx::peer::Bytes> pieces_;  // empty until cut
    size_t cut_ = 0;
};

class PackageCache {
public:
    explicit PackageCache(std::string folder = {}) : folder_(std::move(folder)) {}

    // The package of this file name, read on its first request; null when
    // there is no folder, the name is not a plain file name or the file
    // cannot be read. A missing file is looked for again on a later request.
    std::shared_ptr<ServedPackage> get(const std::string& name);

    bool has_folder() const { return !folder_.empty(); }
    // Files read from disk so far (a test's way to see each is read once).
    size_t reads() const { return reads_; }
    size_t held() const { return packages_.size(); }

private:
    std::string folder_;
    std::map<std::string, std::shared_ptr<ServedPackage>> packages_;
    size_t reads_ = 0;
};

}  // namespace kx::server
