// A private copy of the built module, loaded on its own. The module keeps one
// state per loaded library, and dlopen of the same file twice hands back the
// same library: each test that loads its own copy starts from a fresh module,
// whatever ran before it in the process.
#pragma once

#include <dlfcn.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace kx::test {

class ModuleCopy {
public:
    ModuleCopy() {
        std::string name = (std::filesystem::temp_directory_path() / "kxcl_copy_XXXXXX").string();
        const int fd = mkstemp(name.data());
        if (fd < 0) {
            error_ = "cannot make a temporary file";
            return;
        }
        close(fd);
        path_ = name;
        std::error_code ec;
        std::filesystem::copy_file(KX_MODULE_PATH, path_, std::filesystem::copy_options::overwrite_existing, ec);
        if (ec) {
            error_ = "cannot copy " + std::string(KX_MODULE_PATH) + ": " + ec.message();
            return;
        }
        handle_ = dlopen(path_.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle_ == nullptr) error_ = dlerror();
    }
    ~ModuleCopy() {
        if (handle_ != nullptr) dlclose(handle_);
        if (!path_.empty()) {
            std::error_code ec;
            std::filesystem::remove(path_, ec);
        }
    }
    ModuleCopy(const ModuleCopy&) = delete;
    ModuleCopy& operator=(const ModuleCopy&) = delete;

    bool loaded() const { return handle_ != nullptr; }
    const std::string& error() const { return error_; }
    template <typename F>
    F symbol(const char* name) const {
        return handle_ != nullptr ? reinterpret_cast<F>(dlsym(handle_, name)) : nullptr;
    }

private:
    std::string path_;
    std::string error_;
    void* handle_ = nullptr;
};

}  // namespace kx::test
