/*
 * Test double that records each call, then fails, returns a preset result or passes the call to an
 * inner protection, in that order of precedence.
 */
#include "runner/key_storage/data_protection_fake.h"

#include <stdexcept>

namespace zelvane {

Bytes FakeDataProtection::protect(ByteView plaintext, ByteView entropy, const std::u16string& description) {
  ++protectCalls_;
  lastProtectEntropy_.assign(entropy.begin(), entropy.end());
  lastDescription_ = description;
  // Thrown after the recording, so a failed call still counts and shows its entropy and
  // description.
  if (failProtect_) throw std::runtime_error("injected protect failure");
  if (protected_) return *protected_;
  return inner_.protect(plaintext, entropy, description);
}

UnprotectedData FakeDataProtection::unprotect(ByteView wrapped, ByteView entropy) {
  ++unprotectCalls_;
  lastUnprotectEntropy_.assign(entropy.begin(), entropy.end());
  if (failUnprotect_) throw std::runtime_error("injected unprotect failure");
  if (unprotected_) return UnprotectedData{*unprotected_, u"Zelvane Z7 owner key"};
  return inner_.unprotect(wrapped, entropy);
}

}  // namespace zelvane
