// Public P-256 JSON Web Keys as the key protocol carries them: the candidate
// sealing keys of owner-key operations and recovery, and the key that verifies
// the Key Authority's receipts. The validators check the exact member set, the
// fixed values and the coordinate encodings; they return a copy, so that no
// later change to the answer object reaches what was validated.
//
// The validators do not check that the point lies on the curve: every use of
// such a key (ES256 verification, ECDH) builds it through OpenSSL, which
// refuses a point off the curve.
#pragma once

#include <string>
#include <string_view>

#include "app/core/json.h"

namespace zelvane::api {

// Exactly "crv", "kty", "x", "y"; "kty" "EC", "crv" "P-256"; "x" and "y"
// canonical unpadded base64url of 32 bytes ("candidateSealingPublicJwk.x"/".y").
// FormatException "API response fields do not match contract.",
// "Z7 candidate sealing key must be a public P-256 JWK." or
// "Z7 candidate sealing key coordinate is invalid.".
Json validatedZ7SealingPublicJwk(const Json& jwk);

// Exactly "alg", "crv", "kty", "use", "x", "y"; "kty" "EC", "crv" "P-256",
// "alg" "ES256", "use" "sig"; coordinates as above ("receiptVerificationPublicJwk.x"/".y").
// FormatException "API response fields do not match contract.",
// "Z7 receipt verification key must be an ES256 public JWK." or
// "Z7 receipt verification key coordinate is invalid.".
Json validatedZ7ReceiptPublicJwk(const Json& jwk);

// The RFC 7638 thumbprint of an EC key: unpadded base64url of the SHA-256 of
// {"crv":"P-256","kty":"EC","x":<x>,"y":<y>} written compactly, with the
// JWK's own coordinate texts. The JWK must be a validated one.
std::string z7P256PublicJwkThumbprint(const Json& jwk);

// The text when it is canonical unpadded base64url of exactly 32 bytes;
// else FormatException "API response field \"targetSigningPublicKey\" must be
// canonical base64url." or "targetSigningPublicKey must decode to 32 bytes.".
// The decoded copy is wiped either way.
std::string requiredZ7PublicKey(std::string_view text);

}  // namespace zelvane::api
