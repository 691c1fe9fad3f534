#include "tests/support/app_server/fake_device_challenge_routes.h"

#include <QString>

#include "app/core/base64.h"
#include "app/core/clock.h"
#include "app/core/crypto/sha256.h"
#include "app/core/hex.h"
#include "app/core/iso8601.h"

namespace zelvane::test {

Json DeviceApiHarness::lastBody() const {
  std::optional<Json> body = tryParseJson(textOf(lastRequest().body));
  return body ? *body : Json();
}

void DeviceApiHarness::answer(const std::string& method, const std::string& path, FakeAppServer::Access access,
                              std::function<LoopbackHttpResponse(const FakeAppServerRequest&)> handler) {
  std::string pattern;
  for (char c : path) {
    if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) pattern.push_back('\\');
    pattern.push_back(c);
  }
  server.route(method, pattern, access, [this, handler](const FakeAppServerRequest& request) {
    ++hits;
    return handler(request);
  });
}

namespace {

// The 16 bytes of a UUID text as unpadded base64url ("" when it is no UUID).
std::string uuidBytesBase64Url(const std::string& uuid) {
  std::string hex;
  for (char c : uuid) {
    if (c != '-') hex.push_back(c);
  }
  std::optional<Bytes> bytes = hexDecodeLowerCase(hex);
  return bytes && bytes->size() == 16 ? base64UrlEncodeUnpadded(*bytes) : std::string();
}

}  // namespace

Json deviceChallengeJson(const DeviceChallengeFields& f) {
  const UtcInstant now = SystemClock().now();
  const UtcInstant expiresAt = UtcInstant::fromSeconds(now.secondsSinceEpoch() + f.expiresInSeconds);
  Json c = Json::object();
  c["audience"] = "zelvane-api";
  c["challenge_id"] = f.challengeId;
  c["purpose"] = f.purpose;
  c["user_id"] = f.userId;
  c["device_id"] = f.deviceId;
  c["device_generation"] = f.generation;
  c["client_install_id"] = f.clientInstallId;
  c["authorizing_device_id"] = f.authorizingDeviceId ? Json(*f.authorizingDeviceId) : Json(nullptr);
  c["authorizing_device_generation"] =
      f.authorizingDeviceGeneration ? Json(*f.authorizingDeviceGeneration) : Json(nullptr);
  c["recovery_authorization_id"] = f.recoveryAuthorizationId ? Json(*f.recoveryAuthorizationId) : Json(nullptr);
  c["nonce"] = f.nonce;
  c["issued_at"] =
      f.extended ? Json(formatIso8601Utc(UtcInstant::fromSeconds(now.secondsSinceEpoch()))) : Json(nullptr);
  c["challenge_nonce_base64url"] = f.extended ? Json(uuidBytesBase64Url(f.nonce)) : Json(nullptr);
  c["expires_at"] = formatIso8601Utc(expiresAt);
  c["candidate_public_key_sha256"] =
      f.candidatePublicKeySha256.empty() ? base64UrlEncodeUnpadded(sha256(ByteView{})) : f.candidatePublicKeySha256;
  c["email_confirmation_required"] = f.emailConfirmationRequired;
  return c;
}

std::string deviceChallengeTranscript(const Json& c) {
  // A member as its line shows it: a text as it is, an integer in decimal,
  // "none" when absent or null, anything else as its JSON text.
  auto field = [&c](const char* key) -> std::string {
    auto member = c.find(key);
    if (member == c.end() || member->is_null()) return "none";
    if (member->is_string()) return member->get<std::string>();
    return member->dump();
  };
  std::optional<UtcInstant> expiresAt = parseIso8601(c.value("expires_at", ""));
  std::string text;
  text += "zelvane-device-challenge-v1\n";
  text += "id:" + field("challenge_id") + "\n";
  text += "purpose:" + field("purpose") + "\n";
  text += "audience:zelvane-api\n";
  text += "user:" + field("user_id") + "\n";
  text += "device:" + field("device_id") + "\n";
  text += "authorizing-device:" + field("authorizing_device_id") + "\n";
  text += "authorizing-device-generation:" + field("authorizing_device_generation") + "\n";
  text += "recovery-authorization:" + field("recovery_authorization_id") + "\n";
  text += "generation:" + field("device_generation") + "\n";
  text += "client-install:" + field("client_install_id") + "\n";
  text += "nonce:" + field("nonce") + "\n";
  text += "expires-at:" + (expiresAt ? std::to_string(expiresAt->secondsSinceEpoch()) : field("expires_at")) + "\n";
  text += "candidate-public-key-sha256:" + field("candidate_public_key_sha256") + "\n";
  return text;
}

Json withDeviceChallengeSigningInput(Json c) {
  c["signing_input"] = base64UrlEncodeUnpadded(bytesOf(deviceChallengeTranscript(c)));
  return c;
}

Json issuedSessionJson(FakeAppServer& server, const std::string& userId, const std::string& sessionId,
                       const std::string& deviceId, std::int64_t generation, const std::string& devicePublicKey) {
  Json session = Json::object();
  session["user_id"] = userId;
  session["session_token"] = server.issueSession(userId, sessionId, deviceId, generation, devicePublicKey);
  session["session_id"] = sessionId;
  session["device_id"] = deviceId;
  session["device_generation"] = generation;
  session["audience"] = "zelvane-api";
  const std::int64_t expiresAt = server.sessionById(sessionId)->expiresAt;
  session["expires_at"] = expiresAt;
  session["lease_expires_at"] = formatIso8601Utc(UtcInstant::fromSeconds(expiresAt));
  return session;
}

ZelvaneDeviceAuthorizationChallenge emailCodeChallengeNumbered(int n) {
  DeviceChallengeFields fields;
  fields.challengeId = QStringLiteral("00000000-0000-4000-8000-%1").arg(n, 12, 10, QChar('0')).toStdString();
  fields.extended = true;
  fields.emailConfirmationRequired = true;
  Json json = deviceChallengeJson(fields);
  json["email_delivery"] = "sent";
  return ZelvaneDeviceAuthorizationChallenge::fromJson(withDeviceChallengeSigningInput(json));
}

}  // namespace zelvane::test
