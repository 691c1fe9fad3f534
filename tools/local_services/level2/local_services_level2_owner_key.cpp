/*
 * Serves the owner-key step of a level-2 recovery on the fake app server from the Share A the
 * account registered earlier. A route laid over the existing Share A route keeps a copy of each
 * usable registration, by user and authority generation, and declines so that the earlier route
 * answers. The request hook given to http_ then joins the device's recovery authorization with the
 * kept registration and fills routes_ with both. A registration must therefore have passed through
 * this server before a binding can succeed.
 */
#include "tools/local_services/level2/local_services_level2_owner_key.h"

#include "app/core/base64.h"
#include "app/core/iso8601.h"
#include "app/vault_crypto/time_lock/vault_time_lock_provider.h"

namespace zelvane {

LocalServicesLevel2OwnerKey::LocalServicesLevel2OwnerKey(FakeAppServer& server, const Clock& clock,
                                                         test::FakeKeyAuthority& keyAuthority,
                                                         const LocalServicesLevel2Routes& level2)
    : keyAuthority_(keyAuthority),
      level2_(level2),
      http_(server, routes_, clock, test::FakeLevel2OwnerKeyRoutes::Mount::release) {
  // This hook and the route below both capture this, so the object must stay at its address for as
  // long as the server can call them.
  http_.bindRequest = [this](const FakeAppServerRequest& request) { return bind(request); };
  // Sees every Share A registration first and leaves its answer to the route
  // installed before.
  server.route("POST", "/v1/users/([^/]+)/key-authority/recovery-share-a", FakeAppServer::Access::session,
               [this](const FakeAppServerRequest& request) {
                 if (request.body && request.body->is_object() && request.body->contains("registration")) {
                   const Json& registration = request.body->at("registration");
                   const Json generation =
                       registration.is_object() ? registration.value("authority_generation", Json()) : Json();
                   // A missing or non-integer generation gives no key, so nothing is kept, but the
                   // request still goes on to the earlier route.
                   if (generation.is_number_integer()) {
                     // A repeat for the same user and generation replaces the earlier entry; a new
                     // generation gets its own.
                     shareARegistrations_[{request.captures.at(0), generation.get<std::int64_t>()}] = registration;
                   }
                 }
                 return FakeAppServer::decline();
               });
}

std::optional<Json> LocalServicesLevel2OwnerKey::shareARegistration(const std::string& userId,
                                                                    std::int64_t generation) const {
  const auto found = shareARegistrations_.find({userId, generation});
  if (found == shareARegistrations_.end()) return std::nullopt;
  return found->second;
}

// Every check comes before the first write to routes_, so a false result leaves the previous
// binding as it was.
bool LocalServicesLevel2OwnerKey::bind(const FakeAppServerRequest& request) {
  if (!request.session || request.captures.empty()) return false;
  const std::string& userId = request.captures.at(0);
  const FakeLevel2RecoveryRoutes::Authorization* authorization =
      level2_.authorizationOfDevice(userId, request.session->deviceId);
  if (authorization == nullptr) return false;
  // Only the owner's current generation counts: with the owner at 2, a registration kept under 1
  // is not found.
  const std::int64_t generation = keyAuthority_.owner(userId).authorityGeneration;
  const std::optional<Json> registration = shareARegistration(userId, generation);
  if (!registration) return false;
  const std::optional<Bytes> ciphertext =
      base64UrlDecodeCanonical(registration->value("time_lock_ciphertext_base64url", ""));
  const Json round = registration->value("time_lock_round", Json());
  // An absent round reads as null and is refused like 0 or a negative one; 1 is the lowest
  // accepted.
  if (!ciphertext || !round.is_number_integer() || round.get<std::int64_t>() < 1) return false;

  test::FakeZ7Level2Routes::Binding& binding = routes_.binding;
  binding.ownerId = userId;
  binding.deviceId = authorization->targetDeviceId;
  binding.clientInstallId = authorization->targetClientInstallId;
  binding.deviceGeneration = request.session->deviceGeneration;
  binding.operationId = authorization->operationId;
  binding.idempotencyKey = authorization->idempotencyKey;
  binding.recoveryAuthorizationId = authorization->authorizationId;
  binding.authorityGeneration = generation;
  // The app registers Share A as a quicknet time lock of its round.
  test::FakeZ7Level2Routes::ShareA& shareA = routes_.shareA;
  shareA.materialFormat = "DRAND_QUICKNET_V1";
  shareA.drandNetwork = registration->value("drand_network", std::string(kDrandQuicknetNetwork));
  shareA.round = round.get<std::int64_t>();
  // Derived from the round, not read from the registration, so the two cannot disagree.
  shareA.notBefore = formatIso8601Utc(vaultTimeLockNotBeforeUtc(shareA.round));
  shareA.ciphertext = *ciphertext;
  shareA.commitmentSha256 = registration->value("share_a_commitment_sha256", "");
  return true;
}

}  // namespace zelvane
