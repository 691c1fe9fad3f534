/*
 * Scripts recovery routes on the fake server, reads back what the client sent, and builds fixture
 * objects from fixed values. The fixtures build on each other: the sealing key goes into the level
 * 2 target, and the receipt target is derived from that. The device challenge names the same
 * target device and install, and digests the same signing key bytes. No fixture reads a clock, so
 * expected values stay the same between runs.
 */
#include "tests/support/fake_recovery_routes.h"

#include <cctype>

#include "app/api/recovery/current_recovery_target.h"
#include "app/auth/canonical_encoding.h"
#include "app/core/base64.h"
#include "app/core/iso8601.h"

namespace zelvane {
namespace {

// Puts a backslash before each regex special character, so "/a.b" becomes "/a\.b" and no longer
// matches "/axb".
std::string escapeRegex(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos) out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

}  // namespace

void RecoveryHarness::answer(const std::string& method, const std::string& path, int status, const Json& body) {
  // Status and body are captured by value, so the route repeats the same answer after the caller's
  // arguments are gone.
  server.route(method, escapeRegex(path), FakeAppServer::Access::open,
               [status, body](const FakeAppServerRequest&) { return FakeAppServer::json(status, body); });
}

void RecoveryHarness::answerSigned(const std::string& method, const std::string& path, int status, const Json& body) {
  // Differs from answer() only in the access level: the route asks for a session, so use it for
  // calls the client signs.
  server.route(method, escapeRegex(path), FakeAppServer::Access::session,
               [status, body](const FakeAppServerRequest&) { return FakeAppServer::json(status, body); });
}

Json RecoveryHarness::lastBody() const {
  const Bytes& body = lastRequest().body;
  // An empty body and one that does not parse both give a null Json, so this result alone cannot
  // tell them apart.
  if (body.empty()) return Json();
  return tryParseJson(textOf(body)).value_or(Json());
}

std::vector<std::string> RecoveryHarness::lastHeaderNames() const {
  std::vector<std::string> names;
  for (const std::string& name : lastRequest().headerNames()) {
    std::string lower;
    // Names are lowercased so the comparison ignores case. The cast to unsigned char is needed
    // because tolower is undefined for negative char values.
    for (char c : name) lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    // Keeps only the headers listed here, in the order headerNames() gives them, so a test can
    // compare the whole list without transport headers such as Host.
    if (lower == "accept" || lower == "content-type" || lower == "authorization" ||
        lower.starts_with("x-zelvane-recovery") || lower.starts_with("x-supabase") ||
        lower.starts_with("x-zelvane-supabase")) {
      names.push_back(lower);
    }
  }
  return names;
}

namespace recovery_fixtures {

// Unpadded text for count equal bytes: 32 bytes give 43 characters.
std::string b64(std::size_t count, std::uint8_t fill) { return base64UrlEncodeUnpadded(Bytes(count, fill)); }

Json sealingJwk() {
  Json jwk = Json::object();
  jwk["crv"] = "P-256";
  jwk["kty"] = "EC";
  jwk["x"] = b64(32, 0x11);
  jwk["y"] = b64(32, 0x22);
  return jwk;
}

Json level2TargetJson(std::int64_t candidateGeneration) {
  Json target = Json::object();
  target["target_device_id"] = kTargetDevice;
  target["target_client_install_id"] = kTargetInstall;
  target["candidate_generation"] = candidateGeneration;
  target["target_signing_public_key"] = b64(32, 0x33);
  target["target_sealing_public_jwk"] = sealingJwk();
  return target;
}

Json receiptTargetJson(std::int64_t candidateGeneration) {
  // Goes through CurrentRecoveryTarget instead of listing members, so the level 2 object must stay
  // one that fromLevel2Json accepts.
  return CurrentRecoveryTarget::fromLevel2Json(level2TargetJson(candidateGeneration)).toReceiptJson();
}

Json deviceChallengeJson() {
  // The transcript input and the JSON below are filled separately. A value changed in one must be
  // changed in the other, or "signing_input" no longer describes the object.
  ZelvaneDeviceChallengeInput input;
  input.challengeId = kChallenge;
  input.purpose = "register_recovery";
  input.userId = RecoveryHarness::kUser;
  input.deviceId = kTargetDevice;
  input.recoveryAuthorizationId = kAuthorization;
  input.generation = 1;
  input.clientInstallId = kTargetInstall;
  input.nonce = kNonceId;
  input.expiresAtEpochSeconds = 1900000000;
  // The same 32 bytes of 0x33 that level2TargetJson gives as the signing key; change both
  // together.
  input.candidatePublicKeySha256Base64Url = zelvaneBodySha256Base64Url(Bytes(32, 0x33));
  Json c = Json::object();
  c["audience"] = "zelvane-api";
  c["challenge_id"] = kChallenge;
  c["purpose"] = "register_recovery";
  c["user_id"] = RecoveryHarness::kUser;
  c["device_id"] = kTargetDevice;
  c["device_generation"] = 1;
  c["client_install_id"] = kTargetInstall;
  // Null here matches the authorizing fields left unset in the input above.
  c["authorizing_device_id"] = nullptr;
  c["authorizing_device_generation"] = nullptr;
  c["recovery_authorization_id"] = kAuthorization;
  c["nonce"] = kNonceId;
  c["expires_at"] = formatIso8601Utc(UtcInstant::fromSeconds(1900000000));
  c["candidate_public_key_sha256"] = input.candidatePublicKeySha256Base64Url;
  c["email_confirmation_required"] = false;
  c["signing_input"] = base64UrlEncodeUnpadded(zelvaneDeviceChallengeSigningInput(input));
  return c;
}

}  // namespace recovery_fixtures
}  // namespace zelvane
