// A private copy of the built module, loaded on its own. The module keeps one
// state per loaded library, and loading the same file twice hands back the
// same library: each test that loads its own copy starts from a fresh module,
// whatever ran before it in the process.
#pragma once

#include <filesystem>
#include <random>
#include <string>
#include <system_error>

#include "support/os_seam.h"

namespace kx::test {

class ModuleCopy {
public:
    ModuleCopy() {
        namespace fs = std::filesystem;
        const fs::path module = KX_MODULE_PATH;
        // A directory of its own, made fresh, keeps the module's file name
        // (Windows loads a library by its ".dll").
        std::error_code ec;
        std::random_device seed;
        for (int attempt = 0; attempt < 16 && directory_.empty(); ++attempt) {
            const fs::path candidate = fs::temp_directory_path(ec) / ("kxcl_copy_" + std::to_string(seed()));
            if (!ec && fs::create_directory(candidate, ec)) directory_ = candidate;
        }
        if (directory_.empty()) {
            error_ = "cannot make a temporary directory";
            return;
        }
        const fs::path copy = directory_ / module.filename();
        fs::copy_file(module, copy, fs::copy_options::overwrite_existing, ec);
        if (ec) {
            error_ = "cannot copy " + module.string() + ": " + ec.message();
            return;
        }
        handle_ = open_library(copy.string().c_str());
        if (handle_ == nullptr) error_ = library_error();
    }
    ~ModuleCopy() {
        if (handle_ != nullptr) close_library(handle_);
        if (!directory_.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(directory_, ec);
        }
    }
    ModuleCopy(const ModuleCopy&) = delete;
    ModuleCopy& operator=(const ModuleCopy&) = delete;

    bool loaded() const { return handle_ != nullptr; }
    const std::string& error() const { return error_; }
    template <typename F>
    F symbol(const char* name) const {
        return handle_ != nullptr ? reinterpret_cast<F>(library_symbol(handle_, name)) : nullptr;
    }

private:
    std::filesystem::path directory_;
    std::string error_;
    void* handle_ = nullptr;
};

}  // namespace kx::test
