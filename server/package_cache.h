// Update packages as the server serves them: each file read from the
// package folder and cut into its announcement and pieces once, then held
// (read only) for every client that asks for it.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kxpeer/wire.h"

namespace kx::server {

struct ServedPackage {
    std::string name;
    size_t file_size = 0;
    kx::peer::Bytes announcement;
    std::vector<kx::peer::Bytes> pieces;  // messages, ready to frame
};

class PackageCache {
public:
    explicit PackageCache(std::string folder = {}) : folder_(std::move(folder)) {}

    // The package of this file name, read on its first request; null when
    // there is no folder, the name is not a plain file name or the file
    // cannot be read. A missing file is looked for again on a later request.
    std::shared_ptr<const ServedPackage> get(const std::string& name);

    bool has_folder() const { return !folder_.empty(); }
    // Files read from disk so far (a test's way to see each is read once).
    size_t reads() const { return reads_; }
    size_t held() const { return packages_.size(); }

private:
    std::string folder_;
    std::map<std::string, std::shared_ptr<const ServedPackage>> packages_;
    size_t reads_ = 0;
};

}  // namespace kx::server
