// A personal message to a beneficiary, sealed as a Z7 package of its own
// under its own K_pack and bound to the message identity (owner, beneficiary,
// message, revision) through the additional authenticated data, so a
// ciphertext moved to another identity or key does not open.
#pragma once

#include <string>
#include <string_view>

#include <QCoroTask>

#include "app/core/bytes.h"
#include "app/core/errors.h"
#include "app/records/beneficiary_message_identity.h"
#include "app/records/offline/opaque_vault_payload.h"
#include "app/vault_crypto/vault_local_package_key.h"
#include "app/vault_crypto/vault_opaque_package.h"

namespace zelvane {

class Clock;
class SecureRandom;

inline constexpr std::size_t kBeneficiaryMessageMaxUtf16Units = 2000;

// The message's tag did not verify under the key and the expected identity.
class BeneficiaryMessageAuthenticationException : public ZelvaneException {
 public:
  BeneficiaryMessageAuthenticationException()
      : ZelvaneException("BeneficiaryMessageAuthenticationException: Message authentication failed.") {}
};

// CR LF becomes LF, then leading and trailing white space (isVaultWhiteSpace)
// is removed; at most 2000 UTF-16 code units remain, else FormatException
// "Personal message exceeds 2000 characters.". Text that is not UTF-8 is
// refused with FormatException "Personal message must be UTF-8 text.".
std::string normalizeBeneficiaryMessage(std::string_view text);

// The compact JSON text whose SHA-256 names a message package:
// {"version":1,"kind":"beneficiary-message-reference","content":<identity>,
// "key_id":…,"nonce_b64":…,"ciphertext_b64":…,"mac_b64":…}.
std::string beneficiaryMessageReferenceJson(const BeneficiaryMessageIdentity& identity,
                                            const OpaqueVaultPayload& envelope);

// Seals the normalised text. FormatExceptions: "Message requires an Z7
// package key.", the normalisation's, "An empty message is an explicit
// remove, not ciphertext.". The caller keeps the key. Done before the task
// is returned.
QCoro::Task<VaultOpaquePackage> encryptBeneficiaryMessage(const BeneficiaryMessageIdentity& identity,
                                                          const VaultLocalPackageKey& key, std::string_view text,
                                                          SecureRandom& random, const Clock& clock);

// The UTF-8 bytes of the message, a buffer the caller wipes. FormatExceptions:
// "Message envelope binding mismatch.", a base64 text that does not decode
// ("Message envelope is not base64."), "Invalid message nonce length.",
// "Message cleartext must be an object.", "Invalid message identity field
// types.", the identity reader's own, "Message cleartext binding mismatch.";
// a tag that does not verify: BeneficiaryMessageAuthenticationException.
QCoro::Task<Bytes> decryptBeneficiaryMessage(const OpaqueVaultPayload& envelope,
                                             const BeneficiaryMessageIdentity& expectedIdentity,
                                             const VaultLocalPackageKey& key);

}  // namespace zelvane
