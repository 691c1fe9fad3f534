/*
 * Gives recovery tests canned JSON answers on the fake server, a view of the last request sent,
 * and fixed JSON fixtures. The fixtures share ids and filler keys, so a target and the device
 * challenge made for it agree with each other.
 */
#include "tests/support/app_server/fake_recovery_routes.h"

#include <cctype>

#include "app/api/recovery/current_recovery_target.h"
#include "app/core/base64.h"
#include "app/core/iso8601.h"

namespace zelvane {
namespace {

// Routes are matched as patterns, so a literal path needs its special characters escaped: "/a.b"
// becomes "/a\.b" and no longer matches "/axb".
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
  // Status and body are captured by value, so the answer stays the same for repeated requests and
  // after the caller's Json is gone.
  server.route(method, escapeRegex(path), FakeAppServer::Access::open,
               [status, body](const FakeAppServerRequest&) { return FakeAppServer::json(status, body); });
}

void RecoveryHarness::answerSigned(const std::string& method, const std::string& path, int status, const Json& body) {
  server.route(method, escapeRegex(path), FakeAppServer::Access::session,
               [status, body](const FakeAppServerRequest&) { return FakeAppServer::json(status, body); });
}

Json RecoveryHarness::lastBody() const {
  const Bytes& body = lastRequest().body;
  // An empty body and one that does not parse both give a null Json.
  if (body.empty()) return Json();
  return tryParseJson(textOf(body)).value_or(Json());
}

std::vector<std::string> RecoveryHarness::lastHeaderNames() const {
  std::vector<std::string> names;
  for (const std::string& name : lastRequest().headerNames()) {
    std::string lower;
    // The cast matters: std::tolower is undefined for negative char values.
    for (char c : name) lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    // Keeps only the headers that carry meaning for the API, so transport headers such as Host do
    // not disturb a comparison. Order and repeats are preserved.
    if (lower == "accept" || lower == "content-type" || lower == "authorization" ||
        lower.starts_with("x-zelvane-recovery") || lower.starts_with("x-supabase") ||
        lower.starts_with("x-zelvane-supabase")) {
      names.push_back(lower);
    }
  }
  return names;
}

namespace recovery_fixtures {

// 32 filler bytes give 43 characters, without padding.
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
  // deviceChallengeJson() holds the digest of exactly these bytes as a literal, so a new fill
  // value needs a new digest there.
  target["target_signing_public_key"] = b64(32, 0x33);
  target["target_sealing_public_jwk"] = sealingJwk();
  return target;
}

Json receiptTargetJson(std::int64_t candidateGeneration) {
  // Converts the level-2 form through the application's own class, so both forms describe the same
  // target.
  return CurrentRecoveryTarget::fromLevel2Json(level2TargetJson(candidateGeneration)).toReceiptJson();
}

Json deviceChallengeJson() {
  // The digest of the target's signing key (32 bytes of 0x33).
  const std::string candidateDigest = "3rDjjO0eQd5vkucOgMQY0tNWr6qpnib1k528fT70dyo";
  Json c = Json::object();
  c["audience"] = "zelvane-api";
  c["challenge_id"] = kChallenge;
  c["purpose"] = "register_recovery";
  c["user_id"] = RecoveryHarness::kUser;
  c["device_id"] = kTargetDevice;
  c["device_generation"] = 1;
  c["client_install_id"] = kTargetInstall;
  c["authorizing_device_id"] = nullptr;
  c["authorizing_device_generation"] = nullptr;
  c["recovery_authorization_id"] = kAuthorization;
  c["nonce"] = kNonceId;
  // The same instant stands in the transcript below as plain seconds.
  c["expires_at"] = formatIso8601Utc(UtcInstant::fromSeconds(1900000000));
  c["candidate_public_key_sha256"] = candidateDigest;
  c["email_confirmation_required"] = false;
  // The server's transcript of exactly these members.
  const char* transcript =
      "zelvane-device-challenge-v1\n"
      "id:8394a5b6-c7d8-4e29-83a0-4b5c6d7e8f90\n"
      "purpose:register_recovery\n"
      "audience:zelvane-api\n"
      "user:6f1c2a34-8b7d-4e21-9c3f-0a1b2c3d4e5f\n"
      "device:2d3e4f50-6172-4c83-ad94-e5f60718293a\n"
      "authorizing-device:none\n"
      "authorizing-device-generation:none\n"
      "recovery-authorization:61728394-a5b6-4c07-a1e8-293a4b5c6d7e\n"
      "generation:1\n"
      "client-install:3e4f5061-7283-4d94-beb5-f60718293a4b\n"
      "nonce:50617283-94a5-4fb6-90d7-18293a4b5c6d\n"
      "expires-at:1900000000\n"
      "candidate-public-key-sha256:3rDjjO0eQd5vkucOgMQY0tNWr6qpnib1k528fT70dyo\n";
  // The transcript is literal text, not built from the members: changing an id, the expiry or the
  // digest above means changing its line there as well. Null authorizer members appear as "none".
  c["signing_input"] = base64UrlEncodeUnpadded(bytesOf(transcript));
  return c;
}

}  // namespace recovery_fixtures
}  // namespace zelvane
