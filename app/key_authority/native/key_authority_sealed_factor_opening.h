// The opening of a factor or share that the Key Authority sealed to the
// installation's P-256 recipient key: ECDH with the sender's ephemeral key
// (performed by the platform), HKDF-SHA256 salted with the digest of the
// shared label and keyed to the additional data, then AES-256-GCM over the
// 48-byte envelope. The additional data names owner, recipient, generation,
// key reference, challenge, expiry and recipient key. The opening itself is
// Z7NativeKeyAuthorityRecipient::openSealedFactor and
// openLevel2ReplayedShareB.
#pragma once

#include <cstdint>
#include <string>

#include "app/core/bytes.h"
#include "app/key_authority/client/key_authority_records.h"

namespace zelvane {

inline constexpr char kZ7SealedFactorAadLabel[] = "zelvane.z7.sealed-key.p256-hkdf-aesgcm.v1";
// A replayed level-2 share may still be opened this long after its expiry.
inline constexpr std::int64_t kZ7SealedFactorReplayWindowSeconds = 172'800;

inline constexpr char kZ7SealedFactorRecipientInvalidMessage[] =
    "The sealed Key Authority factor recipient is invalid.";
inline constexpr char kZ7SealedFactorExpiredMessage[] = "The sealed Key Authority factor has expired.";
inline constexpr char kZ7SealedFactorContextInvalidMessage[] = "The sealed Key Authority factor context is invalid.";
inline constexpr char kZ7SealedFactorNotOpenedMessage[] = "The sealed Key Authority factor could not be opened.";
inline constexpr char kZ7SealedFactorUnavailableMessage[] = "The sealed Key Authority factor is unavailable.";

// The whole UTC seconds of an instant, the fraction dropped.
std::int64_t z7SealedFactorSeconds(UtcInstant instant);

// The ten LF-joined lines of the additional data, the last one empty: the
// label, then "purpose:", "owner:", "recipient:", "generation:",
// "key-reference:", "challenge:", "expires-at:" (whole seconds) and
// "recipient-key-sha256:" with the factor's values.
std::string buildZ7SealedFactorAad(const KeyAuthoritySealedFactor& factor);

// The HKDF salt: SHA-256 of the shared 35-character label (32 bytes).
Bytes z7SealedFactorSalt();

}  // namespace zelvane
