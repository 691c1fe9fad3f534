/*
 * Maps the owner-key purposes to their wire texts and back; the parser compares against the texts
 * that the first function returns, so both directions share one table.
 */
#include "app/vault_crypto/owner_key/owner_key_purpose.h"

#include "app/vault_crypto/owner_key/owner_key_protocol_exception.h"

namespace zelvane {

std::string_view wireValue(OwnerKeyPurpose purpose) {
  switch (purpose) {
    case OwnerKeyPurpose::liveUnlock:
      return "live-unlock";
    case OwnerKeyPurpose::level2Recovery:
      return "level2-recovery";
  }
  return "live-unlock";
}

OwnerKeyPurpose ownerKeyPurposeFromWireValue(std::string_view text) {
  // A new enumerator has to join this list as well, or its own wire text is refused.
  for (const auto purpose : {OwnerKeyPurpose::liveUnlock, OwnerKeyPurpose::level2Recovery}) {
    if (wireValue(purpose) == text) return purpose;
  }
  throw OwnerKeyProtocolException("Owner key purpose is unsupported.");
}

}  // namespace zelvane
