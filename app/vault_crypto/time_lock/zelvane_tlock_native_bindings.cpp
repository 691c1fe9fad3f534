/*
 * Loads the time-lock library from one absolute path and forwards three calls to it through
 * function pointers. open checks the path, loads the library and looks up each symbol before it
 * hands out an object, so encrypt, decrypt and stringFree call through their pointers without
 * testing them. The mutex and the recorded path are shared by all open calls of the process, and a
 * failed check, load or lookup comes out as TlockLibraryLoadError.
 */
#include "app/vault_crypto/time_lock/zelvane_tlock_native_bindings.h"

#include <dlfcn.h>

#include <mutex>
#include <optional>

namespace zelvane {

namespace {

// The one path this process has loaded the library from.
std::mutex& loadedPathMutex() {
  static std::mutex mutex;
  return mutex;
}
// Empty until an open has succeeded; open reads and writes it with loadedPathMutex held.
std::optional<std::string>& loadedPath() {
  static std::optional<std::string> path;
  return path;
}

void* lookUp(void* handle, const char* name) {
  // Clears an earlier loader error, so the text read after dlsym belongs to this lookup.
  dlerror();
  void* symbol = dlsym(handle, name);
  if (symbol == nullptr) {
    const char* reason = dlerror();
    throw TlockLibraryLoadError(std::string("missing symbol ") + name +
                                (reason != nullptr ? ": " + std::string(reason) : ""));
  }
  return symbol;
}

}  // namespace

std::unique_ptr<DynamicLibraryZelvaneTlockNativeBindings> DynamicLibraryZelvaneTlockNativeBindings::open(
    const std::string& absolutePath) {
  if (absolutePath.empty() || absolutePath.front() != '/') {
    throw TlockLibraryLoadError("the library path is not absolute: " + absolutePath);
  }
  // Held until return, so two threads cannot both find no recorded path and load from two places.
  std::lock_guard<std::mutex> lock(loadedPathMutex());
  if (loadedPath().has_value() && *loadedPath() != absolutePath) {
    throw TlockLibraryLoadError("the library is already loaded from " + *loadedPath());
  }
  // RTLD_NOW resolves undefined symbols here, so an unresolved one fails open and not a later
  // call; RTLD_LOCAL keeps the library's symbols from resolving those of libraries loaded later.
  void* handle = dlopen(absolutePath.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* reason = dlerror();
    throw TlockLibraryLoadError(reason != nullptr ? reason : "dlopen failed");
  }
  std::unique_ptr<DynamicLibraryZelvaneTlockNativeBindings> bindings(new DynamicLibraryZelvaneTlockNativeBindings());
  // Stored before the lookups: if one of them throws, the destructor releases this handle.
  bindings->handle_ = handle;
  bindings->encrypt_ = reinterpret_cast<EncryptFn>(lookUp(handle, "zelvane_tlock_encrypt_v1"));
  bindings->decrypt_ = reinterpret_cast<DecryptFn>(lookUp(handle, "zelvane_tlock_decrypt_v1"));
  bindings->stringFree_ = reinterpret_cast<StringFreeFn>(lookUp(handle, "zelvane_tlock_string_free"));
  loadedPath() = absolutePath;
  return bindings;
}

DynamicLibraryZelvaneTlockNativeBindings::~DynamicLibraryZelvaneTlockNativeBindings() {
  // The Go library stays mapped (it is NODELETE); this only drops our reference.
  if (handle_ != nullptr) dlclose(handle_);
}

char* DynamicLibraryZelvaneTlockNativeBindings::encrypt(const std::uint8_t* key, std::size_t keyLength,
                                                        std::uint64_t targetRound, const char* drandNetwork) {
  return encrypt_(key, keyLength, targetRound, drandNetwork);
}

char* DynamicLibraryZelvaneTlockNativeBindings::decrypt(const std::uint8_t* ciphertext, std::size_t ciphertextLength,
                                                        std::uint64_t expectedRound, const char* drandNetwork,
                                                        const std::uint8_t* signature, std::size_t signatureLength,
                                                        std::int64_t notBeforeUnixSeconds, std::uint8_t* shareOut,
                                                        std::size_t shareOutLength) {
  return decrypt_(ciphertext, ciphertextLength, expectedRound, drandNetwork, signature, signatureLength,
                  notBeforeUnixSeconds, shareOut, shareOutLength);
}

void DynamicLibraryZelvaneTlockNativeBindings::stringFree(char* text) { stringFree_(text); }

}  // namespace zelvane
