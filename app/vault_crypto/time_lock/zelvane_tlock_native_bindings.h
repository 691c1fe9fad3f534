// The time-lock library's three entry points the provider calls, behind an
// interface so tests can script the library's replies. The real bindings
// load libzelvane_tlock_ffi.so by absolute path only, never through the
// search path: a library planted on the search path would otherwise see
// K_vault and Share A bytes. The library is written in Go and is never
// unloaded, so a process loads it from one path only (a second copy would
// start a second Go runtime).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace zelvane {

class ZelvaneTlockNativeBindings {
 public:
  virtual ~ZelvaneTlockNativeBindings() = default;
  // The library's calls as declared in tlock/zelvane_tlock_ffi.h; every
  // non-null reply is released with stringFree exactly once.
  virtual char* encrypt(const std::uint8_t* key, std::size_t keyLength, std::uint64_t targetRound,
                        const char* drandNetwork) = 0;
  virtual char* decrypt(const std::uint8_t* ciphertext, std::size_t ciphertextLength, std::uint64_t expectedRound,
                        const char* drandNetwork, const std::uint8_t* signature, std::size_t signatureLength,
                        std::int64_t notBeforeUnixSeconds, std::uint8_t* shareOut, std::size_t shareOutLength) = 0;
  virtual void stringFree(char* text) = 0;
};

// Thrown by open(): the loader's own reason, which the provider puts into its
// not-available message.
class TlockLibraryLoadError : public std::exception {
 public:
  explicit TlockLibraryLoadError(std::string reason) : reason_(std::move(reason)) {}
  const char* what() const noexcept override { return reason_.c_str(); }

 private:
  std::string reason_;
};

class DynamicLibraryZelvaneTlockNativeBindings final : public ZelvaneTlockNativeBindings {
 public:
  // Loads the library at `absolutePath` and looks up encrypt, decrypt and
  // string free. Refuses a path that is not absolute, and a path other than
  // the one this process loaded the library from before.
  static std::unique_ptr<DynamicLibraryZelvaneTlockNativeBindings> open(const std::string& absolutePath);

  ~DynamicLibraryZelvaneTlockNativeBindings() override;
  DynamicLibraryZelvaneTlockNativeBindings(const DynamicLibraryZelvaneTlockNativeBindings&) = delete;
  DynamicLibraryZelvaneTlockNativeBindings& operator=(const DynamicLibraryZelvaneTlockNativeBindings&) = delete;

  char* encrypt(const std::uint8_t* key, std::size_t keyLength, std::uint64_t targetRound,
                const char* drandNetwork) override;
  char* decrypt(const std::uint8_t* ciphertext, std::size_t ciphertextLength, std::uint64_t expectedRound,
                const char* drandNetwork, const std::uint8_t* signature, std::size_t signatureLength,
                std::int64_t notBeforeUnixSeconds, std::uint8_t* shareOut, std::size_t shareOutLength) override;
  void stringFree(char* text) override;

 private:
  using EncryptFn = char* (*)(const std::uint8_t*, std::size_t, std::uint64_t, const char*);
  using DecryptFn = char* (*)(const std::uint8_t*, std::size_t, std::uint64_t, const char*, const std::uint8_t*,
                              std::size_t, std::int64_t, std::uint8_t*, std::size_t);
  using StringFreeFn = void (*)(char*);

  DynamicLibraryZelvaneTlockNativeBindings() = default;

  void* handle_ = nullptr;
  EncryptFn encrypt_ = nullptr;
  DecryptFn decrypt_ = nullptr;
  StringFreeFn stringFree_ = nullptr;
};

}  // namespace zelvane
