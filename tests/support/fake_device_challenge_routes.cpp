/*
 * Scripts routes on the fake server and builds the challenge and session objects that such routes
 * answer with. A challenge is made in two steps: deviceChallengeJson turns the fields into JSON,
 * then withDeviceChallengeSigningInput reads that JSON back and adds the transcript. A test can
 * therefore change a member between the steps and still get a matching "signing_input", while a
 * change after the second step leaves the two in disagreement.
 */
#include "tests/support/fake_device_challenge_routes.h"

#include "app/api/client/zelvane_api_fields.h"
#include "app/auth/canonical_encoding.h"
#include "app/core/base64.h"
#include "app/core/clock.h"
#include "app/core/iso8601.h"

namespace zelvane::test {
namespace {

// A missing member, a null and a non-string all give nullopt, which fits the nulls
// deviceChallengeJson writes for unset fields.
std::optional<std::string> optionalText(const Json& object, const char* key) {
  auto member = object.find(key);
  if (member == object.end() || !member->is_string()) return std::nullopt;
  return member->get<std::string>();
}

}  // namespace

Json DeviceApiHarness::lastBody() const {
  std::optional<Json> body = tryParseJson(textOf(lastRequest().body));
  // A body that does not parse gives a null Json, not an exception.
  return body ? *body : Json();
}

void DeviceApiHarness::answer(const std::string& method, const std::string& path, FakeAppServer::Access access,
                              std::function<LoopbackHttpResponse(const FakeAppServerRequest&)> handler) {
  std::string pattern;
  for (char c : path) {
    // The server takes a regular expression, so special characters are escaped to match literally:
    // "/a?b=1" becomes "/a\?b=1".
    if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) pattern.push_back('\\');
    pattern.push_back(c);
  }
  // The handler is copied but the harness is captured by pointer, so the harness must stay in
  // place while the server can still call the route.
  server.route(method, pattern, access, [this, handler](const FakeAppServerRequest& request) {
    ++hits;
    return handler(request);
  });
}

Json deviceChallengeJson(const DeviceChallengeFields& f) {
  // The clock is read once, so "expires_at" lies exactly expiresInSeconds after "issued_at", 300
  // by default. Both are cut to whole seconds.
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
  // Unset optional fields are written as null instead of being left out, so the object has the
  // same members either way.
  c["authorizing_device_id"] = f.authorizingDeviceId ? Json(*f.authorizingDeviceId) : Json(nullptr);
  c["authorizing_device_generation"] =
      f.authorizingDeviceGeneration ? Json(*f.authorizingDeviceGeneration) : Json(nullptr);
  c["recovery_authorization_id"] = f.recoveryAuthorizationId ? Json(*f.recoveryAuthorizationId) : Json(nullptr);
  c["nonce"] = f.nonce;
  c["issued_at"] =
      f.extended ? Json(formatIso8601Utc(UtcInstant::fromSeconds(now.secondsSinceEpoch()))) : Json(nullptr);
  c["challenge_nonce_base64url"] = f.extended ? Json(api::uuidBase64Url(f.nonce)) : Json(nullptr);
  c["expires_at"] = formatIso8601Utc(expiresAt);
  c["candidate_public_key_sha256"] =
      f.candidatePublicKeySha256.empty() ? zelvaneBodySha256Base64Url(ByteView{}) : f.candidatePublicKeySha256;
  c["email_confirmation_required"] = f.emailConfirmationRequired;
  return c;
}

Json withDeviceChallengeSigningInput(Json c) {
  try {
    ZelvaneDeviceChallengeInput input;
    input.challengeId = c.value("challenge_id", "");
    input.purpose = c.value("purpose", "");
    input.userId = c.value("user_id", "");
    input.deviceId = c.value("device_id", "");
    input.authorizingDeviceId = optionalText(c, "authorizing_device_id");
    if (c.contains("authorizing_device_generation") && c["authorizing_device_generation"].is_number_integer()) {
      input.authorizingDeviceGeneration = c["authorizing_device_generation"].get<std::int64_t>();
    }
    input.recoveryAuthorizationId = optionalText(c, "recovery_authorization_id");
    // A generation that is not an integer becomes 0 in the transcript, as does an expiry that does
    // not parse; neither is treated as a failure here.
    input.generation = c["device_generation"].is_number_integer() ? c["device_generation"].get<std::int64_t>() : 0;
    input.clientInstallId = c.value("client_install_id", "");
    input.nonce = c.value("nonce", "");
    std::optional<UtcInstant> expiresAt = parseIso8601(c.value("expires_at", ""));
    input.expiresAtEpochSeconds = expiresAt ? expiresAt->secondsSinceEpoch() : 0;
    input.candidatePublicKeySha256Base64Url = c.value("candidate_public_key_sha256", "");
    c["signing_input"] = base64UrlEncodeUnpadded(zelvaneDeviceChallengeSigningInput(input));
  } catch (const std::exception&) {
    // Reached when reading the members or building the transcript throws. The member is still set,
    // so a test can serve a malformed challenge and let the client judge it.
    c["signing_input"] = base64UrlEncodeUnpadded(bytesOf("no transcript"));
  }
  return c;
}

Json issuedSessionJson(FakeAppServer& server, const std::string& userId, const std::string& sessionId,
                       const std::string& deviceId, std::int64_t generation, const std::string& devicePublicKey) {
  Json session = Json::object();
  session["user_id"] = userId;
  // Must come before the sessionById lookup below, whose result is dereferenced and so needs the
  // session to exist.
  session["session_token"] = server.issueSession(userId, sessionId, deviceId, generation, devicePublicKey);
  session["session_id"] = sessionId;
  session["device_id"] = deviceId;
  session["device_generation"] = generation;
  session["audience"] = "zelvane-api";
  // Taken from the server's own record, so the answer cannot disagree with it. The same moment is
  // then given twice, as epoch seconds and as ISO text.
  const std::int64_t expiresAt = server.sessionById(sessionId)->expiresAt;
  session["expires_at"] = expiresAt;
  session["lease_expires_at"] = formatIso8601Utc(UtcInstant::fromSeconds(expiresAt));
  return session;
}

}  // namespace zelvane::test
