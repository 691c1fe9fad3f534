/*
 * Registers on a FakeAppServer the HTTP routes that take a check-in from challenge to final
 * readback, and keeps the server's side of it in memory. Prepare stores a CheckIn under its
 * operation id with one Child per death share; intent, commit and Share B calls find it again,
 * directly or through childParents_. A first receipt is accepted only when it agrees with that
 * record and FakeKeyAuthority already holds the result, so the order is challenge, prepare,
 * intent, the Key Authority's own step, finalize, readback. A release-head adoption instead
 * supersedes the owner's uncommitted check-ins. Every handler starts with enter, which counts the
 * call and can fail it, and sends its success through send, where a test can alter the body.
 */
#include "tests/support/heartbeat/fake_z7_heartbeat_routes.h"

#include "app/core/base64.h"
#include "app/core/crypto/ed25519.h"
#include "app/core/crypto/sha256.h"
#include "app/core/iso8601.h"
#include "app/core/secure_random.h"
#include "app/core/uuid.h"
#include "tests/support/app_server/fake_device_challenge_routes.h"

namespace zelvane::test {
namespace {

// Used twice per challenge, for the lifetime told to the client and for the deadline
// checkAuthorization enforces, so that the two agree.
constexpr std::int64_t kChallengeSeconds = 300;
// The group here takes capture 0, which is why the handlers read operation ids from capture 1 and
// the material id from capture 2. Adding a group to this prefix would shift them all.
constexpr char kUser[] = "/v1/users/([^/]+)/key-authority/";
// The action names serve both as the prefix of the keys in intents_ and as the value a receipt's
// "action" must have, so intent and finalize have to use the same constant.
constexpr char kCommitAction[] = "commit_heartbeat_generation";
constexpr char kShareBAction[] = "prepare_death_share_b";
constexpr char kAdoptAction[] = "adopt_heartbeat_release_head";

// The digest is unpadded base64url, so 32 hash bytes become 43 characters. Commitments and digests
// are compared as text, and a padded or hex form would never match.
std::string digestOfText(const std::string& text) { return base64UrlEncodeUnpadded(sha256(bytesOf(text))); }

// The object test comes first because the other two lookups only make sense on an object; a null
// body or an array simply yields false.
bool isText(const Json& object, const char* key) {
  return object.is_object() && object.contains(key) && object.at(key).is_string();
}
bool isInteger(const Json& object, const char* key) {
  return object.is_object() && object.contains(key) && object.at(key).is_number_integer();
}
// Gives "" for a missing key and for a value of another type alike. Where the two must be told
// from a real empty text, the handlers call isText first.
std::string textAt(const Json& object, const char* key) {
  return isText(object, key) ? object.at(key).get<std::string>() : "";
}

LoopbackHttpResponse refuse(int status, const std::string& error) { return FakeAppServer::error(status, error); }

// The receipt envelope of a finalize body, or none when it is not one.
std::optional<Json> receiptPayloadOf(const std::optional<Json>& body) {
  // Checks the shape only and treats an absent body like a malformed one, so the finalize handlers
  // answer both with 400. They may read receipt_payload_sha256 from the body without a further
  // test once this has returned a payload.
  if (!body || !body->is_object() || !body->contains("receipt_payload") || !isText(*body, "receipt_payload_sha256") ||
      !isText(*body, "receipt_signature") || !isInteger(*body, "receipt_signing_key_version")) {
    return std::nullopt;
  }
  const Json& payload = body->at("receipt_payload");
  if (!payload.is_object()) return std::nullopt;
  return payload;
}

}  // namespace

FakeZ7HeartbeatRoutes::FakeZ7HeartbeatRoutes(FakeAppServer& server, FakeKeyAuthority& keyAuthority, const Clock& clock)
    : keyAuthority_(keyAuthority), clock_(clock) {
  // The handlers registered here capture this object's address, so it must stay in place and alive
  // for as long as the server can still call them.
  install(server);
}

int FakeZ7HeartbeatRoutes::hits(Route route) const {
  auto it = hits_.find(route);
  return it == hits_.end() ? 0 : it->second;
}

// Failures queue up per route: two calls for the same route fail its next two requests, in the
// order they were added, and the third is answered normally.
void FakeZ7HeartbeatRoutes::failNext(Route route, int status, std::string error) {
  failures_[route].emplace_back(status, std::move(error));
}

std::optional<LoopbackHttpResponse> FakeZ7HeartbeatRoutes::enter(Route route) {
  // Counted before the failure is looked up, so hits includes calls that were made to fail.
  ++hits_[route];
  auto& queue = failures_[route];
  if (queue.empty()) return std::nullopt;
  // The pair is copied out before the erase, which would otherwise leave the values dangling.
  // Since handlers call enter before touching any other state, a scripted failure leaves
  // check-ins, intents and challenges as they were, and the same request can be sent again.
  auto [status, error] = queue.front();
  queue.erase(queue.begin());
  return refuse(status, error);
}

LoopbackHttpResponse FakeZ7HeartbeatRoutes::send(Route route, int status, Json body) const {
  // The body is this call's own copy, so altering it changes what the client sees but not what the
  // server holds. Refusals do not pass here and cannot be tampered with.
  if (tamper) tamper(route, body);
  return FakeAppServer::json(status, body);
}

std::string FakeZ7HeartbeatRoutes::now() const { return formatIso8601Utc(clock_.now()); }

std::string FakeZ7HeartbeatRoutes::later(std::int64_t days) const {
  // A day is a flat 86400 seconds counted from the clock's present time: 30 days add 2592000
  // seconds, with no calendar or time zone rules.
  return formatIso8601Utc(UtcInstant::fromSeconds(clock_.now().secondsSinceEpoch() + days * 86400));
}

std::optional<LoopbackHttpResponse> FakeZ7HeartbeatRoutes::checkAuthorization(const FakeAppServerRequest& request,
                                                                              const Json& body) {
  // The challenge must exist, be unused, belong to the session's user and be unexpired; all four
  // failures give the same 403. The deadline itself is already too late: a challenge issued at
  // second 1000 expires at 1300, so it passes at 1299 and fails at 1300.
  auto challenge = challenges_.find(textAt(body, "challenge_id"));
  if (challenge == challenges_.end() || challenge->second.used || challenge->second.userId != request.session->userId ||
      clock_.now().secondsSinceEpoch() >= challenge->second.expiresAt) {
    return refuse(403, "challenge_invalid");
  }
  // A missing or undecodable signature ends up as an empty or absent value here and is refused
  // below, before any verification is tried.
  const std::optional<Bytes> signature = base64UrlDecodeCanonical(textAt(body, "authorization_signature"));
  const std::optional<Bytes> publicKey = base64UrlDecodeCanonical(request.session->devicePublicKey);
  if (!signature || !publicKey || signature->size() != 64 ||
      !ed25519Verify(*publicKey, bytesOf(challenge->second.signingText), *signature)) {
    return refuse(403, "authorization_signature_invalid");
  }
  // Marked used only once the signature has verified, so a bad signature does not spend the
  // challenge. After this line it is spent, even if the calling handler goes on to refuse the
  // request for another reason.
  challenge->second.used = true;
  return std::nullopt;
}

// Builds the lifecycle context from the session, the ids and the generations passed in. The caller
// gives the release generation the check-in will lead to, not the current one. The result is
// stored at prepare and reused, so a later challenge with another install id does not change it.
Json FakeZ7HeartbeatRoutes::contextJson(const FakeAppServerRequest& request, const std::string& operationId,
                                        const std::string& idempotencyKey, std::int64_t authorityGeneration,
                                        std::int64_t releaseGeneration) const {
  const std::string& userId = request.session->userId;
  auto install = installIds_.find(userId);
  Json c = Json::object();
  c["operation_id"] = operationId;
  c["idempotency_key"] = idempotencyKey;
  c["owner_id"] = userId;
  c["device_id"] = request.session->deviceId;
  c["device_generation"] = request.session->deviceGeneration;
  // The install id comes from the user's latest challenge request, not from the prepare body, and
  // is empty when the user never asked for a challenge.
  c["client_install_id"] = install == installIds_.end() ? std::string() : install->second;
  c["authority_generation"] = authorityGeneration;
  c["release_generation"] = releaseGeneration;
  c["z7_intent_sha256"] = digestOfText("check-in intent\n" + operationId + "\n");
  c["authority_binding_sha256"] = digestOfText("check-in authority binding\n" + userId + "\n");
  c["step_up_policy"] = "mfa-aal2";
  c["email_confirmed_at"] = nullptr;
  return c;
}

// Builds the answer from the stored check-in, for the first prepare and for replays alike, so a
// replay also shows the state reached since then.
Json FakeZ7HeartbeatRoutes::preparedJson(const std::string& operationId, const CheckIn& checkIn, bool replayed) const {
  Json shares = Json::array();
  for (const Child& child : checkIn.children) {
    // Each share gets the parent's context with only the operation id and idempotency key swapped
    // for the child's. Generations, device and both digests stay those of the parent check-in.
    Json context = checkIn.context;
    context["operation_id"] = child.item.at("child_operation_id");
    context["idempotency_key"] = child.item.at("child_idempotency_key");
    Json share = Json::object();
    share["context"] = context;
    // Prepare has already refused items lacking any of these keys, so at cannot fail here. The
    // child's own two ids are left out because they travel in the context.
    for (const char* key :
         {"material_id", "stable_pack_id", "beneficiary_id", "stable_pack_root_sha256", "stable_pack_byte_size",
          "z7_pack_key_envelope_sha256", "share_b_commitment_sha256", "beneficiary_key_commitment_sha256"}) {
      share[key] = child.item.at(key);
    }
    shares.push_back(share);
  }
  Json p = Json::object();
  p["operation_id"] = operationId;
  p["state"] = checkIn.state;
  p["confirmed_at"] = checkIn.confirmedAt;
  p["next_check_in_at"] = later(checkIn.frequencyDays);
  p["heartbeat_frequency_days"] = checkIn.frequencyDays;
  p["trigger_state"] = "ARMED";
  // This is the generation the commit will reach, given in advance. With an owner at 4,
  // expected_release_generation is 4 and this is 5, though the Key Authority still stands at 4.
  p["owner_release_generation"] = checkIn.expectedGeneration + 1;
  p["heartbeat_context"] = checkIn.context;
  p["expected_release_generation"] = checkIn.expectedGeneration;
  p["death_share_b_manifest_sha256"] = checkIn.manifestSha256;
  p["expected_material_count"] = static_cast<std::int64_t>(checkIn.children.size());
  p["death_share_b"] = shares;
  p["replayed"] = replayed;
  return p;
}

void FakeZ7HeartbeatRoutes::install(FakeAppServer& server) {
  const std::string user = kUser;
  using Access = FakeAppServer::Access;

  // ----- challenge
  server.route("POST", user + "challenges", Access::session, [this](const FakeAppServerRequest& request) {
    if (auto failure = enter(Route::challenge)) return *failure;
    if (!isText(request.body.value_or(Json()), "client_install_id")) return refuse(400, "invalid_request");
    SystemSecureRandom random;
    const std::string installId = request.body->at("client_install_id").get<std::string>();
    // Remembered per user and overwritten by each new challenge; contextJson and the adoption
    // binding read it later, since their own requests need not carry it.
    installIds_[request.session->userId] = installId;
    DeviceChallengeFields fields;
    fields.challengeId = generateUuidV4(random);
    fields.nonce = generateUuidV4(random);
    fields.purpose = "key_authority";
    fields.extended = true;
    fields.userId = request.session->userId;
    fields.deviceId = request.session->deviceId;
    fields.generation = request.session->deviceGeneration;
    fields.clientInstallId = installId;
    fields.authorizingDeviceId = request.session->deviceId;
    fields.authorizingDeviceGeneration = request.session->deviceGeneration;
    fields.expiresInSeconds = kChallengeSeconds;
    Json challenge = deviceChallengeJson(fields);
    // The signing text is taken from the challenge before send can alter it, so checkAuthorization
    // verifies against what the server issued even when a test changed the answer.
    challenges_[fields.challengeId] = Challenge{request.session->userId, deviceChallengeTranscript(challenge),
                                                clock_.now().secondsSinceEpoch() + kChallengeSeconds, false};
    return send(Route::challenge, 201, withDeviceChallengeSigningInput(challenge));
  });

  // ----- prepare
  server.route("POST", user + "heartbeats", Access::session, [this](const FakeAppServerRequest& request) {
    if (auto failure = enter(Route::prepare)) return *failure;
    const Json body = request.body.value_or(Json());
    // Everything read with at further down is checked here first. A request without a body becomes
    // a null Json and is refused by the same test.
    if (!isText(body, "operation_id") || !isText(body, "idempotency_key") || !isInteger(body, "expected_generation") ||
        !isInteger(body, "heartbeat_frequency_days") || !isText(body, "heartbeat_client_contract") ||
        !body.contains("death_share_b_items") || !body.at("death_share_b_items").is_array()) {
      return refuse(400, "invalid_request");
    }
    const std::string operationId = body.at("operation_id").get<std::string>();
    const std::string text = textOf(request.http.body);
    // Replays are recognised before authorization on purpose of order: the challenge in a repeated
    // request was spent by the first one and would now be refused. The raw request text must match
    // to the byte, so the same JSON with its keys in another order counts as a mismatch.
    if (auto known = checkIns_.find(operationId); known != checkIns_.end()) {
      if (known->second.requestText != text) return refuse(409, "operation_mismatch");
      return send(Route::prepare, 200, preparedJson(operationId, known->second, true));
    }
    if (auto refusal = checkAuthorization(request, body)) return *refusal;
    const FakeKeyAuthority::Owner& owner = keyAuthority_.owner(request.session->userId);
    const std::int64_t expected = body.at("expected_generation").get<std::int64_t>();
    // The client must have prepared for the generation the Key Authority holds now. If the owner
    // is at 5 and the request says 4, it is refused, and since its challenge is already spent a
    // new attempt needs a new one.
    if (expected != owner.releaseGeneration) return refuse(409, "release_generation_changed");

    CheckIn checkIn;
    checkIn.ownerId = request.session->userId;
    checkIn.idempotencyKey = body.at("idempotency_key").get<std::string>();
    checkIn.requestText = text;
    checkIn.expectedGeneration = expected;
    checkIn.frequencyDays = body.at("heartbeat_frequency_days").get<std::int64_t>();
    checkIn.confirmedAt = now();
    checkIn.context =
        contextJson(request, operationId, checkIn.idempotencyKey, owner.authorityGeneration, expected + 1);
    // The check-in is built in a local and stored only after the last item has passed, so a
    // refused request leaves no check-in and no entry in childParents_.
    std::set<std::string> childIds;
    std::set<std::string> materials;
    // The manifest is one header line and one line per item, in request order, so the same shares
    // in another order give another digest. An item with child c1, material m1 and commitment x
    // adds "child:c1 material:m1 share-b:x". With no items the digest covers the header alone.
    std::string manifest = "zelvane check-in death share B manifest\n";
    for (const Json& item : body.at("death_share_b_items")) {
      bool complete = isInteger(item, "stable_pack_byte_size");
      for (const char* key : {"child_operation_id", "child_idempotency_key", "material_id", "stable_pack_id",
                              "beneficiary_id", "stable_pack_root_sha256", "z7_pack_key_envelope_sha256",
                              "share_b_commitment_sha256", "beneficiary_key_commitment_sha256"}) {
        complete = complete && isText(item, key);
      }
      // A child id must be new within this request and across earlier check-ins, because
      // childParents_ maps it to a single parent. A material id only has to be unique within the
      // request.
      if (!complete || !childIds.insert(textAt(item, "child_operation_id")).second ||
          !materials.insert(textAt(item, "material_id")).second ||
          childParents_.contains(textAt(item, "child_operation_id"))) {
        return refuse(400, "invalid_request");
      }
      // The two registrations are dropped from the stored item; no answer uses them, and erasing a
      // key that is absent does nothing.
      Json kept = item;
      kept.erase("pack_envelope_registration");
      kept.erase("death_share_a_registration");
      checkIn.children.push_back(Child{kept, std::nullopt, std::string()});
      manifest += "child:" + textAt(item, "child_operation_id") + " material:" + textAt(item, "material_id") +
                  " share-b:" + textAt(item, "share_b_commitment_sha256") + "\n";
    }
    checkIn.manifestSha256 = digestOfText(manifest);
    // Must run before the move on the next line, which empties the local check-in's children.
    for (const Child& child : checkIn.children) childParents_[textAt(child.item, "child_operation_id")] = operationId;
    // The reference points at the entry in the map; the local has been moved from and must not be
    // read again.
    auto& stored = checkIns_[operationId] = std::move(checkIn);
    return send(Route::prepare, 201, preparedJson(operationId, stored, false));
  });

  // ----- lifecycle intent
  server.route("POST", user + "intents", Access::session, [this](const FakeAppServerRequest& request) {
    if (auto failure = enter(Route::intent)) return *failure;
    const Json body = request.body.value_or(Json());
    const std::string action = textAt(body, "action");
    const std::string operationId = textAt(body, "operation_id");
    // The action and operation id appear both beside and inside public_request, and both copies
    // must agree, as the lookup below uses only the outer ones.
    if (!isText(body, "body_sha256") || !body.contains("public_request") ||
        textAt(body.at("public_request"), "action") != action ||
        textAt(body.at("public_request"), "operation_id") != operationId) {
      return refuse(400, "invalid_request");
    }
    // A commit intent names the check-in itself, a Share B intent names a child and is resolved to
    // its parent. Any other action leaves the pointer null and gets the same 404 as an unknown
    // operation.
    CheckIn* checkIn = nullptr;
    if (action == kCommitAction) {
      auto it = checkIns_.find(operationId);
      if (it != checkIns_.end()) checkIn = &it->second;
    } else if (action == kShareBAction) {
      auto parent = childParents_.find(operationId);
      if (parent != childParents_.end()) checkIn = &checkIns_.at(parent->second);
    }
    if (!checkIn || checkIn->ownerId != request.session->userId) return refuse(404, "lifecycle_operation_not_found");
    // A held or superseded check-in takes no further intents, whether for itself or its children,
    // and not even a repeat of one already registered.
    if (checkIn->state == "SAFETY_HOLD" || checkIn->state == "SUPERSEDED") return refuse(409, "heartbeat_not_active");
    const Json& publicRequest = body.at("public_request");
    // Only the commit intent carries the expected generation, so a Share B intent skips this test.
    if (action == kCommitAction && (!isInteger(publicRequest, "expected_release_generation") ||
                                    publicRequest.at("expected_release_generation") != checkIn->expectedGeneration)) {
      return refuse(409, "release_generation_changed");
    }
    // The finalize handlers look for exactly this key, so an intent unlocks one action on one
    // operation. A repeat with the same body digest is a replay with status 200, a different
    // digest is a conflict.
    const std::string key = action + ":" + operationId;
    const std::string bodySha256 = body.at("body_sha256").get<std::string>();
    bool replayed = false;
    if (auto known = intents_.find(key); known != intents_.end()) {
      if (known->second.bodySha256 != bodySha256) return refuse(409, "lifecycle_intent_exists");
      replayed = true;
    } else {
      intents_[key] = Intent{bodySha256};
      // Only first registrations are recorded, so intentOrder_ shows the order in which intents
      // arrived without repeats.
      intentOrder_.push_back(key);
    }
    Json answer = Json::object();
    answer["operation_id"] = operationId;
    answer["action"] = action;
    answer["state"] = "ACTIVE";
    answer["expires_at"] = formatIso8601Utc(UtcInstant::fromSeconds(clock_.now().secondsSinceEpoch() + 600));
    answer["replayed"] = replayed;
    return send(Route::intent, replayed ? 200 : 201, answer);
  });

  // ----- commit finalize
  server.route(
      "POST", user + "heartbeats/([^/]+)/commit", Access::session, [this](const FakeAppServerRequest& request) {
        if (auto failure = enter(Route::commit)) return *failure;
        const std::string operationId = request.captures.at(1);
        auto it = checkIns_.find(operationId);
        if (it == checkIns_.end() || it->second.ownerId != request.session->userId) {
          return refuse(404, "heartbeat_not_found");
        }
        CheckIn& checkIn = it->second;
        const std::optional<Json> payload = receiptPayloadOf(request.body);
        if (!payload) return refuse(400, "invalid_request");
        const std::string receiptSha256 = request.body->at("receipt_payload_sha256").get<std::string>();
        // Once a receipt is stored, only its digest is compared. The same receipt is answered
        // again without further checks, even if the owner's generation has moved on since, and
        // another one is refused.
        if (checkIn.commitReceiptSha256) {
          if (*checkIn.commitReceiptSha256 != receiptSha256) return refuse(409, "heartbeat_already_committed");
        } else {
          if (checkIn.state == "SAFETY_HOLD" || checkIn.state == "SUPERSEDED") {
            return refuse(409, "heartbeat_not_active");
          }
          if (!intents_.contains(std::string(kCommitAction) + ":" + operationId)) {
            return refuse(409, "lifecycle_intent_missing");
          }
          // A field missing from the payload reads as null, which equals no number, so it fails
          // the comparison instead of throwing. For a check-in expecting generation 4 with two
          // shares, the receipt must say 4, 5 and 2.
          const bool matches =
              textAt(*payload, "action") == kCommitAction && textAt(*payload, "operation_id") == operationId &&
              payload->value("expected_release_generation", Json()) == checkIn.expectedGeneration &&
              payload->value("release_generation", Json()) == checkIn.expectedGeneration + 1 &&
              textAt(*payload, "death_share_b_manifest_sha256") == checkIn.manifestSha256 &&
              payload->value("expected_material_count", Json()) == static_cast<std::int64_t>(checkIn.children.size());
          if (!matches) return refuse(409, "receipt_mismatch");
          // The receipt alone is not enough; the Key Authority must really stand one generation
          // further. With 4 expected, an owner still at 4 or already at 6 is refused.
          if (keyAuthority_.owner(checkIn.ownerId).releaseGeneration != checkIn.expectedGeneration + 1) {
            return refuse(409, "key_authority_not_committed");
          }
        }
        // Read before the receipt is stored below; taken afterwards it would be true on the first
        // call too.
        const bool replayed = checkIn.commitReceiptSha256.has_value();
        if (!replayed) {
          checkIn.commitReceiptSha256 = receiptSha256;
          // Without children no Share B call will ever come to complete the check-in, so the
          // commit completes it at once. Otherwise the readback could never become available.
          checkIn.state = checkIn.children.empty() ? "COMMITTED" : "GENERATION_COMMITTED";
        }
        Json answer = Json::object();
        answer["operation_id"] = operationId;
        answer["state"] = "GENERATION_COMMITTED";
        answer["confirmed_at"] = checkIn.confirmedAt;
        answer["next_check_in_at"] = later(checkIn.frequencyDays);
        answer["heartbeat_frequency_days"] = checkIn.frequencyDays;
        answer["trigger_state"] = "ARMED";
        answer["owner_release_generation"] = checkIn.expectedGeneration + 1;
        answer["replayed"] = replayed;
        return send(Route::commit, 200, answer);
      });

  // ----- Share B finalize
  server.route("POST", user + "operations/([^/]+)/death-materials/([^/]+)/share-b", Access::session,
               [this](const FakeAppServerRequest& request) {
                 if (auto failure = enter(Route::shareB)) return *failure;
                 const std::string childId = request.captures.at(1);
                 const std::string materialId = request.captures.at(2);
                 auto parent = childParents_.find(childId);
                 // Both ids must belong to the same child: a known child id with another child's
                 // material leaves this null and gives 404.
                 Child* child = nullptr;
                 CheckIn* checkIn = nullptr;
                 if (parent != childParents_.end()) {
                   checkIn = &checkIns_.at(parent->second);
                   for (Child& candidate : checkIn->children) {
                     if (textAt(candidate.item, "child_operation_id") == childId &&
                         textAt(candidate.item, "material_id") == materialId) {
                       child = &candidate;
                     }
                   }
                 }
                 // The child is tested first because checkIn is null whenever the child id is
                 // unknown. Past this line parent is valid as well, which the answer relies on.
                 if (!child || checkIn->ownerId != request.session->userId) {
                   return refuse(404, "death_share_not_found");
                 }
                 const std::optional<Json> payload = receiptPayloadOf(request.body);
                 if (!payload) return refuse(400, "invalid_request");
                 const std::string receiptSha256 = request.body->at("receipt_payload_sha256").get<std::string>();
                 if (child->receiptPayloadSha256) {
                   if (*child->receiptPayloadSha256 != receiptSha256)
                     return refuse(409, "death_share_already_committed");
                 } else {
                   // A share can be finalized only after its parent's commit, and needs an intent
                   // of its own under the child's id.
                   if (!checkIn->commitReceiptSha256) return refuse(409, "heartbeat_not_committed");
                   if (!intents_.contains(std::string(kShareBAction) + ":" + childId)) {
                     return refuse(409, "lifecycle_intent_missing");
                   }
                   const std::string commitment = textAt(child->item, "share_b_commitment_sha256");
                   const bool matches =
                       textAt(*payload, "action") == kShareBAction && textAt(*payload, "operation_id") == childId &&
                       textAt(*payload, "material_id") == materialId &&
                       payload->value("release_generation", Json()) == checkIn->expectedGeneration + 1 &&
                       textAt(*payload, "material_commitment_sha256") == commitment;
                   if (!matches) return refuse(409, "receipt_mismatch");
                   const auto& shares = keyAuthority_.owner(checkIn->ownerId).deathShares;
                   auto held = shares.find(materialId);
                   // The commitment is the digest of the share's bytes, so this shows that the Key
                   // Authority holds the very share announced at prepare, not merely something
                   // under that material id.
                   if (held == shares.end() || base64UrlEncodeUnpadded(sha256(held->second)) != commitment) {
                     return refuse(409, "key_authority_share_missing");
                   }
                 }
                 const bool replayed = child->receiptPayloadSha256.has_value();
                 if (!replayed) {
                   child->receiptPayloadSha256 = receiptSha256;
                   child->committedAt = now();
                   // The last outstanding receipt completes the check-in. With three children and
                   // two receipts the state is left alone; the third makes it COMMITTED and opens
                   // the readback, whatever order they came in.
                   bool all = true;
                   for (const Child& c : checkIn->children) all = all && c.receiptPayloadSha256.has_value();
                   if (all) checkIn->state = "COMMITTED";
                 }
                 Json answer = Json::object();
                 answer["parent_operation_id"] = parent->second;
                 answer["child_operation_id"] = childId;
                 answer["material_id"] = materialId;
                 answer["receipt_digest"] = receiptSha256;
                 answer["committed_at"] = child->committedAt;
                 answer["receipt_replayed"] = replayed;
                 answer["heartbeat_state"] = checkIn->state;
                 answer["heartbeat_replayed"] = false;
                 return send(Route::shareB, 200, answer);
               });

  // ----- safety hold
  server.route("POST", user + "heartbeats/([^/]+)/safety-hold", Access::session,
               [this](const FakeAppServerRequest& request) {
                 if (auto failure = enter(Route::safetyHold)) return *failure;
                 auto it = checkIns_.find(request.captures.at(1));
                 if (it == checkIns_.end() || it->second.ownerId != request.session->userId) {
                   return refuse(404, "heartbeat_not_found");
                 }
                 CheckIn& checkIn = it->second;
                 const Json body = request.body.value_or(Json());
                 if (!isText(body, "evidence_sha256")) return refuse(400, "invalid_request");
                 // The hold has no key of its own but must repeat the check-in's idempotency key
                 // from prepare.
                 if (textAt(body, "idempotency_key") != checkIn.idempotencyKey)
                   return refuse(409, "idempotency_mismatch");
                 // A completed check-in can no longer be held, while one whose generation is
                 // committed but whose shares are outstanding still can.
                 if (checkIn.state == "COMMITTED") return refuse(409, "heartbeat_already_committed");
                 const bool replayed = checkIn.holdEvidence.has_value();
                 // Repeating a hold is accepted only with the evidence first given; different
                 // evidence is a conflict and leaves the stored one unchanged.
                 if (replayed && *checkIn.holdEvidence != textAt(body, "evidence_sha256")) {
                   return refuse(409, "safety_hold_evidence_differs");
                 }
                 checkIn.holdEvidence = textAt(body, "evidence_sha256");
                 checkIn.state = "SAFETY_HOLD";
                 Json answer = Json::object();
                 answer["operation_id"] = it->first;
                 answer["state"] = "SAFETY_HOLD";
                 // Taken from the Key Authority now, not derived from the check-in, so it tells
                 // whether the generation had already advanced when the hold was set.
                 answer["owner_release_generation"] = keyAuthority_.owner(checkIn.ownerId).releaseGeneration;
                 answer["replayed"] = replayed;
                 return send(Route::safetyHold, 200, answer);
               });

  // ----- final readback
  server.route("GET", user + "heartbeats/([^/]+)", Access::session, [this](const FakeAppServerRequest& request) {
    if (auto failure = enter(Route::readback)) return *failure;
    auto it = checkIns_.find(request.captures.at(1));
    if (it == checkIns_.end() || it->second.ownerId != request.session->userId) {
      return refuse(404, "heartbeat_not_found");
    }
    const CheckIn& checkIn = it->second;
    // Two refusals tell the client how far it got: no commit receipt yet, or committed with
    // children outstanding. After the commit of a two-share check-in the second one is given until
    // both shares are finalized.
    if (!checkIn.commitReceiptSha256) return refuse(409, "Z7 heartbeat final readback is not committed");
    if (checkIn.state != "COMMITTED") return refuse(409, "Z7 heartbeat final child set is incomplete");
    Json children = Json::array();
    for (const Child& child : checkIn.children) {
      Json c = Json::object();
      for (const char* key :
           {"child_operation_id", "child_idempotency_key", "material_id", "stable_pack_id", "beneficiary_id",
            "stable_pack_root_sha256", "stable_pack_byte_size", "z7_pack_key_envelope_sha256",
            "share_b_commitment_sha256", "beneficiary_key_commitment_sha256"}) {
        c[key] = child.item.at(key);
      }
      // Safe to dereference because the state becomes COMMITTED only when every child has its
      // receipt, or when there are none. Code that sets the state elsewhere must keep to that.
      c["receipt_payload_sha256"] = *child.receiptPayloadSha256;
      c["committed_at"] = child.committedAt;
      children.push_back(c);
    }
    Json r = Json::object();
    r["operation_id"] = it->first;
    r["idempotency_key"] = checkIn.idempotencyKey;
    r["owner_id"] = checkIn.ownerId;
    r["state"] = "COMMITTED";
    r["authority_generation"] = checkIn.context.at("authority_generation");
    r["expected_release_generation"] = checkIn.expectedGeneration;
    r["owner_release_generation"] = checkIn.expectedGeneration + 1;
    r["death_share_b_manifest_sha256"] = checkIn.manifestSha256;
    r["expected_material_count"] = static_cast<std::int64_t>(checkIn.children.size());
    r["confirmed_at"] = checkIn.confirmedAt;
    r["next_check_in_at"] = later(checkIn.frequencyDays);
    r["heartbeat_frequency_days"] = checkIn.frequencyDays;
    r["trigger_state"] = "ARMED";
    r["children"] = children;
    return send(Route::readback, 200, r);
  });

  // ----- release-head adoption
  server.route("POST", user + "release-head-adoptions/authorizations", Access::session,
               [this](const FakeAppServerRequest& request) {
                 if (auto failure = enter(Route::adoptionAuthorization)) return *failure;
                 const Json body = request.body.value_or(Json());
                 if (!isText(body, "operation_id") || !isText(body, "idempotency_key")) {
                   return refuse(400, "invalid_request");
                 }
                 // Adoption spends a challenge just as prepare does, so one challenge cannot
                 // authorize both.
                 if (auto refusal = checkAuthorization(request, body)) return *refusal;
                 const std::string& userId = request.session->userId;
                 const FakeKeyAuthority::Owner& owner = keyAuthority_.owner(userId);
                 auto install = installIds_.find(userId);
                 Json binding = Json::object();
                 binding["owner_id"] = userId;
                 binding["operation_id"] = body.at("operation_id");
                 binding["idempotency_key"] = body.at("idempotency_key");
                 binding["device_id"] = request.session->deviceId;
                 binding["device_generation"] = request.session->deviceGeneration;
                 binding["client_install_id"] = install == installIds_.end() ? std::string() : install->second;
                 binding["authority_generation"] = owner.authorityGeneration;
                 binding["expected_release_generation"] = owner.releaseGeneration;
                 binding["authorization_challenge_id"] = body.at("challenge_id");
                 Json kaBody = Json::object();
                 kaBody["version"] = "z7-key-authority-v1";
                 kaBody["action"] = kAdoptAction;
                 kaBody["binding"] = binding;
                 kaBody["step_up_policy"] = "mfa-aal2";
                 kaBody["email_confirmed_at"] = nullptr;
                 // The body is serialized once, and this same text is both hashed and encoded, so
                 // digest and bytes cannot drift apart through a second serialization.
                 const std::string kaText = writeJson(kaBody);
                 // Added only after the text is fixed, since a digest cannot be part of the text
                 // it covers. The binding inside the Key Authority body therefore lacks this
                 // field, while the one in the answer and in adoptions_ has it.
                 binding["adoption_body_sha256"] = digestOfText(kaText);
                 // Filed under the challenge id, by which the finalize call finds it, together
                 // with the generation the adoption starts from.
                 adoptions_[textAt(body, "challenge_id")] = Adoption{binding, owner.releaseGeneration, false};
                 Json kaRequest = Json::object();
                 kaRequest["body_base64url"] = base64UrlEncodeUnpadded(bytesOf(kaText));
                 kaRequest["body_sha256"] = digestOfText(kaText);
                 Json answer = Json::object();
                 answer["version"] = "z7-release-head-adoption-authorization-v1";
                 answer["binding"] = binding;
                 answer["key_authority_request"] = kaRequest;
                 return send(Route::adoptionAuthorization, 200, answer);
               });
  server.route("POST", user + "release-head-adoptions/finalize", Access::session,
               [this](const FakeAppServerRequest& request) {
                 if (auto failure = enter(Route::adoptionFinalize)) return *failure;
                 const Json body = request.body.value_or(Json());
                 auto it = adoptions_.find(textAt(body, "authorization_challenge_id"));
                 if (it == adoptions_.end() || textAt(it->second.binding, "owner_id") != request.session->userId) {
                   return refuse(404, "adoption_not_found");
                 }
                 Adoption& adoption = it->second;
                 // Finding an adoption above already proves that the body is an object, so value
                 // can be called on it; the receipt has no such proof and is tested first.
                 const Json receipt = body.value("receipt", Json());
                 const Json payload = receipt.is_object() ? receipt.value("payload", Json()) : Json();
                 const std::string operationId = textAt(adoption.binding, "operation_id");
                 if (textAt(payload, "action") != kAdoptAction || textAt(payload, "operation_id") != operationId) {
                   return refuse(409, "receipt_mismatch");
                 }
                 const bool replayed = adoption.finalized;
                 // The first finalize requires the Key Authority to have moved exactly one
                 // generation, for example from 7 to 8. A replay skips this, because the owner may
                 // have advanced further in the meantime.
                 if (!replayed &&
                     keyAuthority_.owner(request.session->userId).releaseGeneration != adoption.fromGeneration + 1) {
                   return refuse(409, "key_authority_not_adopted");
                 }
                 adoption.finalized = true;
                 Json superseded = Json::array();
                 // An adoption uses up the generation that open check-ins were prepared for, so
                 // they can no longer commit. Held ones are superseded too; completed ones keep
                 // their state.
                 for (auto& [id, checkIn] : checkIns_) {
                   if (checkIn.ownerId != request.session->userId || checkIn.state == "COMMITTED" ||
                       checkIn.state == "SUPERSEDED") {
                     continue;
                   }
                   // A replay changes no state and reports an empty list, so a check-in prepared
                   // after the first finalize is not superseded by a repeated call.
                   if (!replayed) checkIn.state = "SUPERSEDED";
                   superseded.push_back(id);
                 }
                 Json answer = Json::object();
                 answer["version"] = "z7-release-head-adoption-v1";
                 answer["outcome"] = "ADOPTED";
                 answer["operation_id"] = operationId;
                 answer["from_owner_release_generation"] = adoption.fromGeneration;
                 answer["adopted_owner_release_generation"] = adoption.fromGeneration + 1;
                 answer["superseded_operation_ids"] = replayed ? Json::array() : superseded;
                 answer["replayed"] = replayed;
                 return send(Route::adoptionFinalize, 200, answer);
               });

  // ----- release seal
  server.route("GET", user + "release-seal", Access::session, [this](const FakeAppServerRequest& request) {
    if (auto failure = enter(Route::releaseSeal)) return *failure;
    Json seal = Json::object();
    seal["version"] = "z7-release-seal-v1";
    // Only the generation follows the Key Authority. The state, the delivery and the asset count
    // are whatever the members hold at the time of the call.
    seal["owner_release_generation"] = keyAuthority_.owner(request.session->userId).releaseGeneration;
    seal["state"] = sealState;
    seal["delivery_if_triggered_now"] = sealDelivery;
    seal["unassigned_asset_count"] = unassignedAssetCount;
    return send(Route::releaseSeal, 200, seal);
  });
}

}  // namespace zelvane::test
