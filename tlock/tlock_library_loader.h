// Loads libzelvane_tlock_ffi.so by absolute path and looks up its four
// functions, for the library's tests and benchmark. The library is built in
// Go: it is never unloaded, so it is opened once per process.
#pragma once

#include <dlfcn.h>

#include <stdexcept>
#include <string>

#include "tlock/zelvane_tlock_ffi.h"

namespace zelvane::tlock_testing {

struct TlockLibrary {
  zelvane_tlock_encrypt_v1_fn encrypt = nullptr;
  zelvane_tlock_decrypt_v1_fn decrypt = nullptr;
  zelvane_tlock_string_free_fn stringFree = nullptr;
  zelvane_tlock_version_v1_fn version = nullptr;
};

namespace detail {

inline void* lookUp(void* handle, const char* name) {
  void* symbol = dlsym(handle, name);
  if (symbol == nullptr) throw std::runtime_error(std::string("missing function ") + name);
  return symbol;
}

inline TlockLibrary open(const std::string& path) {
  if (path.empty() || path.front() != '/') {
    throw std::runtime_error("the time-lock library path is not absolute: '" + path + "'");
  }
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) throw std::runtime_error(std::string("dlopen failed: ") + dlerror());
  TlockLibrary library;
  library.encrypt = reinterpret_cast<zelvane_tlock_encrypt_v1_fn>(lookUp(handle, "zelvane_tlock_encrypt_v1"));
  library.decrypt = reinterpret_cast<zelvane_tlock_decrypt_v1_fn>(lookUp(handle, "zelvane_tlock_decrypt_v1"));
  library.stringFree = reinterpret_cast<zelvane_tlock_string_free_fn>(lookUp(handle, "zelvane_tlock_string_free"));
  library.version = reinterpret_cast<zelvane_tlock_version_v1_fn>(lookUp(handle, "zelvane_tlock_version_v1"));
  return library;
}

}  // namespace detail

// The library at path, opened on the first call; later calls must name the
// same path. Throws std::runtime_error when it cannot be loaded.
inline const TlockLibrary& tlockLibrary(const std::string& path) {
  static const std::string loadedPath = path;
  static const TlockLibrary library = detail::open(path);
  if (path != loadedPath) throw std::runtime_error("the time-lock library is loaded from another path");
  return library;
}

}  // namespace zelvane::tlock_testing
