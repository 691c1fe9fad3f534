/*
 * Joins three records of one operation under its id: the reservation request kept here, the
 * candidate kept by the operation routes, and the operation's state. The constructor hooks into
 * reservation, so each new operation leaves with its Key Authority request already filled in and
 * its request remembered. followCommits later installs a lookup that reads those records afresh on
 * every call, so a commit shows up in the next CURRENT read without any notification.
 */
#include "tests/support/app_server/level2/fake_level2_candidate_routes.h"

#include <optional>
#include <utility>

#include "app/core/base64.h"
#include "app/core/crypto/p256.h"
#include "app/core/crypto/sha256.h"

namespace zelvane::test {

namespace {

// Hashes the decoded bytes, not the base64url text. Text that is not canonical base64url gives an
// empty string instead of an exception, so a route handler can still answer.
std::string digestOfDecoded(const std::string& text) {
  const std::optional<Bytes> bytes = base64UrlDecodeCanonical(text);
  return bytes ? base64UrlEncodeUnpadded(sha256(*bytes)) : std::string();
}

// Needs both coordinates: a value that is no object, or an x or y that does not decode, gives an
// empty thumbprint.
std::string thumbprintOf(const Json& jwk) {
  if (!jwk.is_object()) return "";
  const std::optional<Bytes> x = base64UrlDecodeCanonical(jwk.value("x", ""));
  const std::optional<Bytes> y = base64UrlDecodeCanonical(jwk.value("y", ""));
  if (!x || !y) return "";
  // Coordinates can decode and still make no P-256 key; an exception from the key or thumbprint
  // code becomes the same empty result.
  try {
    return base64UrlEncodeUnpadded(p256JwkThumbprint(P256PublicKey::fromJwkCoordinates(*x, *y)));
  } catch (const std::exception&) {
    return "";
  }
}

}  // namespace

FakeLevel2CandidateRoutes::FakeLevel2CandidateRoutes(FakeAppServer& server, FakeKeyAuthority& keyAuthority,
                                                     const Clock& clock)
    : clock_(clock), operations_(server, keyAuthority) {
  // This hook and the handlers below capture this, so the object must stay at its address for as
  // long as the server may call them.
  operations_.completeReservation = [this](const FakeAppServerRequest& request, Json& operation) {
    writeKeyAuthorityReservation(request, operation);
  };
  server.route("GET", "/v1/users/([^/]+)/heartbeat", FakeAppServer::Access::session,
               [this](const FakeAppServerRequest& request) {
                 Json state = Json::object();
                 state["user_id"] = request.session->userId;
                 state["last_check_in_at"] = nullptr;
                 state["next_check_in_at"] = nullptr;
                 state["last_device_id"] = nullptr;
                 // Read at each request, so a test may change the frequency after construction.
                 state["heartbeat_frequency_days"] = heartbeatFrequencyDays;
                 state["owner_release_generation"] = 1;
                 state["updated_at"] = nullptr;
                 return FakeAppServer::json(200, state);
               });
  server.route("POST", "/v1/users/([^/]+)/key-authority/recovery-share-a", FakeAppServer::Access::session,
               [this](const FakeAppServerRequest& request) {
                 // The checks run in this order because at() throws on a missing member; the
                 // handler below can then take the registration without checking again.
                 if (!request.body || !request.body->is_object() || !request.body->contains("registration") ||
                     !request.body->at("registration").is_object()) {
                   return FakeAppServer::error(400, "invalid_request");
                 }
                 const Json& registration = request.body->at("registration");
                 // Kept before the receipt is built, one entry per accepted post; a repeated
                 // registration adds another entry.
                 shareARegistrations_.push_back(registration);
                 Json receipt = Json::object();
                 receipt["registration_id"] = registration.value("registration_id", "");
                 // Copied with whatever JSON type it came in, and null when the registration has
                 // none.
                 receipt["authority_generation"] = registration.value("authority_generation", Json());
                 receipt["ciphertext_sha256"] =
                     digestOfDecoded(registration.value("time_lock_ciphertext_base64url", ""));
                 receipt["replayed"] = false;
                 return FakeAppServer::json(201, receipt);
               });
}

// Runs while a reservation is being answered. It needs a parsed request body, the user id as first
// path capture, and an operation whose ids, generations and purpose are already set; it changes
// that operation in place.
void FakeLevel2CandidateRoutes::writeKeyAuthorityReservation(const FakeAppServerRequest& request, Json& operation) {
  const Json& r = *request.body;
  // followCommits takes the owner-key id and verifier from here; an operation without this entry
  // is never reported as CURRENT. A second reservation under the same id replaces the first.
  reservations_[operation["operation_id"].get<std::string>()] = r;
  // Must precede the copy into the body below, so that the operation and the Key Authority request
  // name the same installation. When empty, the operation keeps the id it came with.
  if (!clientInstallId.empty()) operation["client_install_id"] = clientInstallId;
  // Read once, so the expiry is exactly 600 seconds after issue: issued at 1000, expires at 1600.
  const std::int64_t now = clock_.now().secondsSinceEpoch();
  Json body = Json::object();
  body["version"] = "z7-key-authority-v1";
  body["action"] = "reserve_candidate";
  body["current_owner_key_sha256"] = nullptr;
  body["operation_id"] = operation["operation_id"];
  body["idempotency_key"] = operation["idempotency_key"];
  body["owner_id"] = request.captures.at(0);
  body["device_id"] = operation["device_id"];
  body["client_install_id"] = operation["client_install_id"];
  body["device_generation"] = operation["device_generation"];
  // For a recovery from generation 1 this expects 1 and proposes 2.
  body["expected_generation"] = operation["current_generation"];
  body["proposed_generation"] = operation["candidate_generation"];
  body["purpose"] = operation["purpose"];
  body["challenge_id"] = r.value("challenge_id", "");
  // The same 16 bytes for every reservation, which keeps the body reproducible for a given
  // request, operation and clock.
  body["challenge_nonce"] = base64UrlEncodeUnpadded(Bytes(16, 0x33));
  body["issued_at"] = now;
  body["expires_at"] = now + 600;
  body["step_up_policy"] = "mfa-aal2";
  body["email_confirmed_at"] = nullptr;
  body["z2_authorization_proof_sha256"] = operation["z2_authorization_proof_sha256"];
  body["z7_intent_sha256"] = r.value("z7_intent_sha256", "");
  body["authority_binding_sha256"] = r.value("authority_binding_sha256", "");
  const std::string signing = r.value("candidate_signing_public_key", "");
  body["signing_public_key"] = signing;
  // This digest and the two below are computed from the keys in the body, not taken from the
  // request, so key and digest agree.
  body["signing_key_sha256"] = digestOfDecoded(signing);
  const Json jwk = r.value("candidate_sealing_public_jwk", Json::object());
  body["sealing_public_jwk"] = jwk;
  body["sealing_key_sha256"] = thumbprintOf(jwk);
  const std::string verifier = r.value("candidate_rekey_verifier_public_key", "");
  body["rekey_verifier_public_key"] = verifier;
  body["rekey_verifier_sha256"] = digestOfDecoded(verifier);
  operation["key_authority_request"] = Z7OperationFixtures::keyAuthorityRequestOf(body);
}

// Replaces the lookup the owner-key routes had, so the caller must read the earlier material first
// and pass it in; it is held by value. This object must outlive the use of the lookup.
void FakeLevel2CandidateRoutes::followCommits(FakeLevel2OwnerKeyRoutes& ownerKeyRoutes,
                                              ZelvaneZ7CurrentOwnerKeyMaterial before) {
  ownerKeyRoutes.currentMaterial = [this, before]() -> std::optional<ZelvaneZ7CurrentOwnerKeyMaterial> {
    std::optional<ZelvaneZ7CurrentOwnerKeyMaterial> newest;
    for (const auto& [operationId, op] : operations_.operations()) {
      const auto kept = operations_.candidates().find(operationId);
      const auto reservation = reservations_.find(operationId);
      // All three records are needed: an operation still on its way, or one without a kept
      // candidate or reservation, is passed over.
      if (op.at("state") != "COMMITTED" || kept == operations_.candidates().end() ||
          reservation == reservations_.end()) {
        continue;
      }
      const Json& c = kept->second;
      const Json& r = reservation->second;
      ZelvaneZ7CurrentOwnerKeyMaterial m;
      m.ownerKeyId = r.value("candidate_owner_key_id", "");
      m.generation = op.at("candidate_generation").get<std::int64_t>();
      m.sourceOperationId = operationId;
      // The candidate carries the wrapper as base64url while the material holds its text; an
      // undecodable wrapper becomes empty text. The wrapper digest on the next line is copied, not
      // recomputed.
      m.wrapper = textOf(base64UrlDecodeCanonical(c.value("wrapper_ciphertext_base64url", "")).value_or(Bytes{}));
      m.wrapperSha256 = c.value("wrapper_sha256", "");
      m.factorReference = c.value("factor_reference", "");
      m.factorCommitmentSha256 = c.value("factor_commitment_sha256", "");
      m.passwordKdfSha256 = c.value("password_kdf_sha256", "");
      m.rekeyVerifierPublicKey = r.value("candidate_rekey_verifier_public_key", "");
      m.rekeyVerifierSha256 = digestOfDecoded(m.rekeyVerifierPublicKey);
      m.packageRootSha256 = c.value("package_root_sha256", "");
      m.deathMaterialRootSha256 = c.value("death_material_root_sha256", "");
      m.authIntentSha256 = c.value("auth_intent_sha256", "");
      // The highest generation wins whatever the map order: with commits of 2 and 3, the answer is
      // 3. On a tie the first one visited stays.
      if (!newest || m.generation > newest->generation) newest = m;
    }
    // The earlier material is only a fallback; its generation is not compared with that of a
    // committed candidate.
    return newest ? newest : std::optional<ZelvaneZ7CurrentOwnerKeyMaterial>(before);
  };
}

}  // namespace zelvane::test
