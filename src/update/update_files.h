// Names of the update subsystem's files in the home directory, all in lower
// case: packages in "htm\", libraries and their signatures in "dll\", the
// active agent and the staged client module.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/module.h"

namespace kx {

enum class ModuleKind { agent, client };

char module_letter(ModuleKind kind);   // 'a' or 'c'
char platform_file_letter(Module& m);  // the platform letter in lower case

// Names relative to the home directory, into out.
void package_name(Module& m, ModuleKind kind, uint32_t version, char* out, size_t size);    // htm\la000123.htm
void library_name(Module& m, ModuleKind kind, uint32_t version, char* out, size_t size);    // dll\la000123.so
void agent_file_name(Module& m, char* out, size_t size);       // kxag.so
void new_client_file_name(Module& m, char* out, size_t size);  // kxclnew.so

}  // namespace kx
