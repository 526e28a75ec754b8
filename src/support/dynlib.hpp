// Shared libraries opened on first use. Libraries with large dependency trees (the HTTP client)
// are opened only by the commands that need them, so that every other start of the program skips
// loading and relocating them.
#pragma once

#include <dlfcn.h>

#include <string>

namespace support {

// Opens `soname` (e.g. "libcurl.so.4"); nullptr with *err set when it cannot be loaded.
inline void* open_library(const char* soname, std::string* err) {
  void* lib = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr && err != nullptr) {
    const char* why = ::dlerror();
    *err = std::string("cannot load ") + soname + (why ? std::string(": ") + why : std::string());
  }
  return lib;
}

// Binds one function of an opened library; false (with *err set) when it is missing.
template <typename Fn>
bool bind_symbol(void* lib, const char* name, Fn& slot, std::string* err) {
  slot = reinterpret_cast<Fn>(::dlsym(lib, name));
  if (slot == nullptr && err != nullptr && err->empty())
    *err = std::string("missing function ") + name + " in a loaded library";
  return slot != nullptr;
}

}  // namespace support
