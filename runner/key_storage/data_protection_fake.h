// A data protection for tests: it passes every call to a real one and can
// fail either operation, or hand out other bytes, on demand.
#pragma once

#include <optional>

#include "runner/key_storage/data_protection.h"

namespace zelvane {

class FakeDataProtection final : public DataProtection {
 public:
  explicit FakeDataProtection(DataProtection& inner) : inner_(inner) {}

  Bytes protect(ByteView plaintext, ByteView entropy, const std::u16string& description) override;
  UnprotectedData unprotect(ByteView wrapped, ByteView entropy) override;

  void failProtect(bool fail) { failProtect_ = fail; }
  void failUnprotect(bool fail) { failUnprotect_ = fail; }
  // What protect or unprotect hands out instead of the real result.
  void overrideProtected(std::optional<Bytes> wrapped) { protected_ = std::move(wrapped); }
  void overrideUnprotected(std::optional<Bytes> plaintext) { unprotected_ = std::move(plaintext); }

  int protectCalls() const { return protectCalls_; }
  int unprotectCalls() const { return unprotectCalls_; }
  // The entropy and description of the last protect, and the entropy of the last unprotect.
  const Bytes& lastProtectEntropy() const { return lastProtectEntropy_; }
  const std::u16string& lastDescription() const { return lastDescription_; }
  const Bytes& lastUnprotectEntropy() const { return lastUnprotectEntropy_; }

 private:
  DataProtection& inner_;
  bool failProtect_ = false;
  bool failUnprotect_ = false;
  std::optional<Bytes> protected_;
  std::optional<Bytes> unprotected_;
  int protectCalls_ = 0;
  int unprotectCalls_ = 0;
  Bytes lastProtectEntropy_;
  std::u16string lastDescription_;
  Bytes lastUnprotectEntropy_;
};

}  // namespace zelvane
