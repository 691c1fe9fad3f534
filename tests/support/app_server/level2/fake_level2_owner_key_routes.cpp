/*
 * Serves a level-2 recovery's owner-key requests on a FakeAppServer, passing prepare and finalize
 * on to a shared FakeZ7Level2Routes. Handlers note the request in calls_ before they check the
 * path's owner against the shared binding, and write an answer after that. State carries between
 * calls: prepare fixes an authorization's issue time, and a successful finalize marks the
 * authorization released, which turns later prepares and finalizes into replays. The installed
 * handlers hold this object's address, so it must stay alive and in place while the server can
 * still call them.
 */
#include "tests/support/app_server/level2/fake_level2_owner_key_routes.h"

#include <exception>
#include <utility>

#include "app/core/base64.h"
#include "app/core/errors.h"
#include "app/core/iso8601.h"
#include "tests/support/app_server/fake_device_challenge_routes.h"

namespace zelvane::test {

namespace {

constexpr char kStepUpHeader[] = "x-zelvane-supabase-step-up-authorization";
// finalize strips this from a StateError's text, so "level-2 release refused: operation" reaches
// the client as "operation".
constexpr char kRefusedPrefix[] = "level-2 release refused: ";
// The candidate generation id every served material names.
constexpr char kCandidateGenerationId[] = "7a000000-0000-4000-8000-0000000000c9";

// Tests presence and type only; an empty string passes.
bool hasText(const Json& body, const char* key) { return body.contains(key) && body.at(key).is_string(); }

}  // namespace

FakeLevel2OwnerKeyRoutes::FakeLevel2OwnerKeyRoutes(FakeAppServer& server, FakeZ7Level2Routes& routes,
                                                   const Clock& clock, Mount mount)
    : routes_(routes), clock_(clock), mount_(mount) {
  // The group here is captures[0], the user id that refuseOtherOwner compares. The resume path
  // adds a second group, captures[1], for the operation id.
  const std::string base = "/v1/users/([^/]+)/key-authority/";
  server.route("POST", base + "level2/release/prepare", FakeAppServer::Access::session,
               [this](const FakeAppServerRequest& request) {
                 // The hook runs ahead of the handler because it may change the binding that the
                 // owner check and the answer read. A request it turns away is never recorded.
                 if (bindRequest && !bindRequest(request)) return FakeAppServer::decline();
                 return prepare(request);
               });
  server.route("POST", base + "level2/release/finalize", FakeAppServer::Access::session,
               [this](const FakeAppServerRequest& request) {
                 if (bindRequest && !bindRequest(request)) return FakeAppServer::decline();
                 return finalize(request);
               });
  // No hook call here: challenge() has to look at the body first to know whether the request is
  // its own.
  server.route("POST", base + "challenges", FakeAppServer::Access::session,
               [this](const FakeAppServerRequest& request) { return challenge(request); });
  // The challenges route is installed under both mounts, and challenge() itself declines the plain
  // ones under Mount::release.
  if (mount == Mount::release) return;
  server.route("GET", base + "current-material", FakeAppServer::Access::session,
               [this](const FakeAppServerRequest& request) { return material(request); });
  server.route("GET", base + "operations/([^/]+)/resume", FakeAppServer::Access::session,
               [this](const FakeAppServerRequest& request) { return resume(request); });
}

void FakeLevel2OwnerKeyRoutes::record(const std::string& route, const FakeAppServerRequest& request) {
  Call call{route, std::nullopt};
  const std::optional<std::string> stepUp = request.http.header(kStepUpHeader);
  const std::string bearer = "Bearer ";
  // "Bearer step-up" is kept as "step-up". A header without that exact prefix is recorded as no
  // token.
  if (stepUp && stepUp->starts_with(bearer)) call.stepUpToken = stepUp->substr(bearer.size());
  calls_.push_back(std::move(call));
}

std::optional<LoopbackHttpResponse> FakeLevel2OwnerKeyRoutes::refuseOtherOwner(
    const FakeAppServerRequest& request) const {
  // Reads the binding at each request, so a changed ownerId counts from the next call on. A path
  // without a captured user is refused too.
  if (request.captures.empty() || request.captures[0] != routes_.binding.ownerId) {
    return FakeAppServer::error(403, "owner_mismatch");
  }
  return std::nullopt;
}

LoopbackHttpResponse FakeLevel2OwnerKeyRoutes::prepare(const FakeAppServerRequest& request) {
  // Recorded ahead of the checks, so a call answered with 403 or 400 still shows in calls().
  record("prepare", request);
  if (std::optional<LoopbackHttpResponse> refused = refuseOtherOwner(request)) return *refused;
  if (!request.body || !request.body->is_object()) return FakeAppServer::error(400, "invalid_request");
  const Json& body = *request.body;
  for (const char* key : {"authorization_id", "authorization_signature", "challenge_id", "target_signing_public_key"}) {
    if (!hasText(body, key)) return FakeAppServer::error(400, "invalid_request");
  }
  if (!body.contains("target_sealing_public_jwk") || !body.at("target_sealing_public_jwk").is_object()) {
    return FakeAppServer::error(400, "invalid_request");
  }
  // try_emplace keeps the first time stored for an id: a prepare at second 1000 stores 1000, and
  // one at 1005 sets issuedAt to 1000 again. The binding must hold this time before
  // routes_.prepare writes the request from it.
  const std::string authorizationId = body.at("authorization_id").get<std::string>();
  // A recovery's release challenge is issued once: a prepare asked again
  // (after a restart) writes the same Key Authority request, which the Key
  // Authority then answers as a replay.
  routes_.binding.issuedAt = issuedAt_.try_emplace(authorizationId, clock_.now().secondsSinceEpoch()).first->second;
  // Only a finalized release counts: a second prepare with no finalize in between is still a first
  // one.
  routes_.preparationReplayed = released_.contains(authorizationId);
  const Json answer = routes_.prepare(authorizationId, body.at("authorization_signature").get<std::string>(),
                                      body.at("challenge_id").get<std::string>(), body.at("target_sealing_public_jwk"),
                                      body.at("target_signing_public_key").get<std::string>());
  return FakeAppServer::json(201, answer);
}

LoopbackHttpResponse FakeLevel2OwnerKeyRoutes::finalize(const FakeAppServerRequest& request) {
  record("finalize", request);
  if (std::optional<LoopbackHttpResponse> refused = refuseOtherOwner(request)) return *refused;
  if (!request.body || !request.body->is_object() || !hasText(*request.body, "authorization_id") ||
      !request.body->contains("key_authority_response") || !request.body->at("key_authority_response").is_object()) {
    return FakeAppServer::error(400, "invalid_request");
  }
  const std::string authorizationId = request.body->at("authorization_id").get<std::string>();
  const Json& keyAuthorityResponse = request.body->at("key_authority_response");
  // Checks presence only. A wrong operation or recovery parent is found by routes_.finalize, which
  // throws the StateError caught below.
  for (const char* key : {"sealed_share_b", "share_b_reference", "share_b_commitment_sha256", "receipt_payload"}) {
    if (!keyAuthorityResponse.contains(key)) return FakeAppServer::error(400, "invalid_request");
  }
  // Read before the insert further down, so the first successful finalize sees false and the next
  // one true.
  routes_.releaseReplayed = released_.contains(authorizationId);
  Json answer;
  try {
    answer = routes_.finalize(authorizationId, keyAuthorityResponse);
  } catch (const StateError& refusal) {
    std::string reason = refusal.text();
    // A text without the prefix is passed on whole.
    const std::size_t at = reason.find(kRefusedPrefix);
    if (at != std::string::npos) reason = reason.substr(at + std::string(kRefusedPrefix).size());
    return FakeAppServer::error(409, "level2_release_refused", reason);
  }
  // Reached only when routes_.finalize did not throw, so a refused release leaves the
  // authorization unreleased and a corrected retry is not a replay.
  released_.insert(authorizationId);
  return FakeAppServer::json(200, answer);
}

LoopbackHttpResponse FakeLevel2OwnerKeyRoutes::material(const FakeAppServerRequest& request) {
  record("material", request);
  if (std::optional<LoopbackHttpResponse> refused = refuseOtherOwner(request)) return *refused;
  // Asked anew for each request, so the answer follows what the test holds at that moment. An
  // unset function counts as no material, since calling an empty std::function would throw.
  const std::optional<ZelvaneZ7CurrentOwnerKeyMaterial> current =
      currentMaterial ? currentMaterial() : std::optional<ZelvaneZ7CurrentOwnerKeyMaterial>();
  if (!current) return FakeAppServer::error(404, "current_material_unavailable");
  return FakeAppServer::json(200, materialJson(*current));
}

LoopbackHttpResponse FakeLevel2OwnerKeyRoutes::challenge(const FakeAppServerRequest& request) {
  if (!request.body || !request.body->is_object() || request.body->contains("access_chain")) {
    return FakeAppServer::decline();
  }
  const bool recovery = hasText(*request.body, "recovery_authorization_id");
  if (!recovery && mount_ == Mount::release) return FakeAppServer::decline();
  // Comes after the declines above, so requests left to other routes cannot move the binding, and
  // before the checks below, which read it.
  if (bindRequest && !bindRequest(request)) return FakeAppServer::decline();
  record(recovery ? "challenge" : "plainChallenge", request);
  if (std::optional<LoopbackHttpResponse> refused = refuseOtherOwner(request)) return *refused;
  if (recovery && request.body->at("recovery_authorization_id") != routes_.binding.recoveryAuthorizationId) {
    return FakeAppServer::error(409, "recovery_authorization_unknown");
  }
  // Dereferenced without a test, relying on the route being registered with Access::session.
  const FakeAppSession& session = *request.session;
  DeviceChallengeFields fields;
  // A fresh challenge each time: "7a000000-0000-4000-8000-0000000003" and
  // the count in two digits.
  const std::string count = std::to_string(100 + (challenges_++ % 100)).substr(1);
  // Adding 100 and dropping the first digit keeps the leading zero: a counter of 7 gives "107",
  // then "07", and an id ending in "000000000307".
  fields.challengeId = "7a000000-0000-4000-8000-0000000003" + count;
  fields.purpose = "key_authority";
  fields.extended = true;
  fields.userId = session.userId;
  fields.deviceId = session.deviceId;
  fields.generation = session.deviceGeneration;
  fields.clientInstallId = hasText(*request.body, "client_install_id")
                               ? request.body->at("client_install_id").get<std::string>()
                               : routes_.binding.clientInstallId;
  // The session's device authorizes itself, so both device pairs are the same.
  fields.authorizingDeviceId = session.deviceId;
  fields.authorizingDeviceGeneration = session.deviceGeneration;
  return FakeAppServer::json(201, signedDeviceChallengeJson(fields));
}

LoopbackHttpResponse FakeLevel2OwnerKeyRoutes::resume(const FakeAppServerRequest& request) {
  record("resume", request);
  if (std::optional<LoopbackHttpResponse> refused = refuseOtherOwner(request)) return *refused;
  const std::string operationId = request.captures.size() > 1 ? request.captures[1] : std::string();
  // With no operation set, every id gets the 404.
  if (!operation || !operation->contains("operation_id") || operation->at("operation_id") != operationId) {
    return FakeAppServer::error(404, "operation_not_found");
  }
  Json answer = Json::object();
  answer["operation"] = *operation;
  // Written as an explicit null so the member is present either way.
  answer["candidate"] = candidate ? *candidate : Json(nullptr);
  answer["resume_session_replaced"] = false;
  answer["safety_hold_terminal"] = nullptr;
  // The server writes its time to the microsecond; whole seconds here.
  std::string now = formatIso8601Utc(UtcInstant::fromSeconds(clock_.now().secondsSinceEpoch()));
  // Cuts at the dot and puts six zeros in: "2023-09-15T11:00:03.000Z" becomes
  // "2023-09-15T11:00:03.000000Z".
  now = now.substr(0, now.find('.')) + ".000000Z";
  answer["server_now"] = now;
  return FakeAppServer::json(200, answer);
}

Json FakeLevel2OwnerKeyRoutes::materialJson(const ZelvaneZ7CurrentOwnerKeyMaterial& m) {
  Json json = Json::object();
  json["version"] = "z7-current-owner-key-material-v1";
  json["owner_key_id"] = m.ownerKeyId;
  json["generation"] = m.generation;
  json["head_revision"] = m.generation;
  json["source_operation_id"] = m.sourceOperationId;
  json["wrapper_format"] = "z7.kowner.v1";
  json["wrapper_ciphertext_base64url"] = base64UrlEncodeUnpadded(bytesOf(m.wrapper));
  // Copied, not computed from the wrapper above; whoever fills the material must keep the two in
  // step.
  json["wrapper_sha256"] = m.wrapperSha256;
  json["factor_reference"] = m.factorReference;
  json["factor_commitment_sha256"] = m.factorCommitmentSha256;
  json["password_kdf_sha256"] = m.passwordKdfSha256;
  json["rekey_verifier_public_key"] = m.rekeyVerifierPublicKey;
  json["rekey_verifier_sha256"] = m.rekeyVerifierSha256;
  json["package_root_sha256"] = m.packageRootSha256;
  json["death_material_root_sha256"] = m.deathMaterialRootSha256;
  json["auth_intent_sha256"] = m.authIntentSha256;
  json["candidate_generation_id"] = kCandidateGenerationId;
  return json;
}

}  // namespace zelvane::test
