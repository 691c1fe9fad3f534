/*
 * Checks public P-256 JWKs and derives the thumbprint that identifies one. Both validators take a
 * copy first and then run the same steps on it: member set, fixed values, coordinates; a key with
 * several defects is reported by the first step that fails. Their messages differ through a
 * JwkKind, which the shared coordinate check receives.
 */
#include "app/api/owner_key/zelvane_z7_public_jwk.h"

#include "app/api/client/zelvane_api_fields.h"
#include "app/core/base64.h"
#include "app/core/canonical_encoding.h"
#include "app/core/crypto/secure_memory.h"
#include "app/core/crypto/sha256.h"
#include "app/core/errors.h"

namespace zelvane::api {
namespace {

struct JwkKind {
  std::string_view fixedValuesMessage;
  std::string_view coordinateMessage;
  std::string_view coordinateNamePrefix;
};

// The type test comes before get_ref, which throws the JSON library's own type error when the
// value is not a string; a number under "kty" therefore yields false and leads to the caller's
// message.
bool hasText(const Json& jwk, std::string_view key, std::string_view expected) {
  const auto it = jwk.find(key);
  return it != jwk.end() && it->is_string() && it->get_ref<const std::string&>() == expected;
}

void checkCoordinates(const Json& copy, const JwkKind& kind) {
  for (std::string_view axis : {std::string_view("x"), std::string_view("y")}) {
    const Json& value = copy.at(std::string(axis));
    if (!value.is_string()) throw FormatException(std::string(kind.coordinateMessage));
    requireCanonicalZelvaneBase64Url(value.get_ref<const std::string&>(), 32,
                                     std::string(kind.coordinateNamePrefix) + std::string(axis));
  }
}

Json objectCopy(const Json& jwk) {
  if (!jwk.is_object()) throw FormatException("API response fields do not match contract.");
  return jwk;
}

}  // namespace

Json validatedZ7SealingPublicJwk(const Json& jwk) {
  static const JwkKind kind{"Z7 candidate sealing key must be a public P-256 JWK.",
                            "Z7 candidate sealing key coordinate is invalid.", "candidateSealingPublicJwk."};
  Json copy = objectCopy(jwk);
  requireExactJsonKeys(copy, {"crv", "kty", "x", "y"});
  if (!hasText(copy, "kty", "EC") || !hasText(copy, "crv", "P-256")) {
    throw FormatException(std::string(kind.fixedValuesMessage));
  }
  checkCoordinates(copy, kind);
  return copy;
}

Json validatedZ7ReceiptPublicJwk(const Json& jwk) {
  static const JwkKind kind{"Z7 receipt verification key must be an ES256 public JWK.",
                            "Z7 receipt verification key coordinate is invalid.", "receiptVerificationPublicJwk."};
  Json copy = objectCopy(jwk);
  requireExactJsonKeys(copy, {"alg", "crv", "kty", "use", "x", "y"});
  if (!hasText(copy, "kty", "EC") || !hasText(copy, "crv", "P-256") || !hasText(copy, "alg", "ES256") ||
      !hasText(copy, "use", "sig")) {
    throw FormatException(std::string(kind.fixedValuesMessage));
  }
  checkCoordinates(copy, kind);
  return copy;
}

std::string z7P256PublicJwkThumbprint(const Json& jwk) {
  // Only these four members are hashed, since the thumbprint standard leaves optional ones out: a
  // receipt key's "alg" and "use" do not change the result. The names must be written in
  // lexicographic order, crv, kty, x, y, or the digest differs.
  Json members = Json::object();
  members["crv"] = "P-256";
  members["kty"] = "EC";
  members["x"] = jwk.at("x").get<std::string>();
  members["y"] = jwk.at("y").get<std::string>();
  return base64UrlEncodeUnpadded(sha256(bytesOf(writeJson(members))));
}

std::string requiredZ7PublicKey(std::string_view text) {
  Bytes key = decodeCanonicalBase64Url(text, "targetSigningPublicKey");
  // Set up before the length check so that the decoded bytes are wiped when that check throws,
  // too.
  WipeOnExit wipe(key);
  if (key.size() != 32) throw FormatException("targetSigningPublicKey must decode to 32 bytes.");
  return std::string(text);
}

}  // namespace zelvane::api
