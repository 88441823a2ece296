// Libraries that came from update packages, with the signature kept beside
// each one ("dll\la000132.so" beside "dll\la000132.sig", "kxag.so" beside
// "kxag.sig"). A library runs only when the key in force signed exactly the
// bytes that are loaded, and is installed only with its signature.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "host/module.h"
#include "kestrix/shared_values.h"
#include "update/update_files.h"

namespace kx {

// A library's bytes that passed their signature check, and the signature.
struct SignedLibrary {
    std::vector<uint8_t> bytes;
    uint8_t signature[shared::kSignatureBytes] = {};
    int32_t version = 0;
};

// Why a signed load gave no library.
enum class SignedLoad { loaded, missing, no_key, unsigned_library, load_failed };

// The signature file beside a library: its extension replaced by ".sig".
void signature_path(const char* library_path, char* out, size_t size);

// Reads the library at path and the signature beside it and checks them
// for the kind and version (0: the version the signature file names).
// False when either is missing or the check fails.
bool read_signed_library(Module& m, const char* path, ModuleKind kind, int32_t version, SignedLibrary& out);

// Writes the library and then its signature beside it, each replaced whole.
bool install_signed_library(Module& m, const char* path, ModuleKind kind, const SignedLibrary& library);

// Writes only the signature file beside a library path.
bool write_signature(Module& m, const char* library_path, const uint8_t signature[shared::kSignatureBytes],
                     int32_t version);

// Loads the library at path only from bytes that its signature beside it
// covers, for the kind and version (0: as the signature file names it).
// Null otherwise, with the reason in *why when why is given; *signed_version
// (when given) receives the version the signature was checked for.
void* load_signed_library(Module& m, const char* path, ModuleKind kind, int32_t version, SignedLoad* why = nullptr,
                          int32_t* signed_version = nullptr);

// Removes a library and the signature beside it.
void remove_signed_library(Module& m, const char* path);

}  // namespace kx
