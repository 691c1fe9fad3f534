/*
 * Answers four per-user GET reads from JSON texts kept in maps, and builds such texts for the
 * tests. A handler passes its map and the user id captured from the path to answer(), which runs
 * the hook, looks up the text, and sends it parsed with 200 or sends 404. The static builders
 * touch no state: a test stores their result under a user id, and the next request picks it up.
 * They splice raw string literals, so commas and quotes at the seams must fit together.
 */
#include "tests/support/app_server/fake_root_hydration_routes.h"

#include <utility>

#include "app/core/base64.h"
#include "app/core/bytes.h"
#include "app/core/crypto/sha256.h"

namespace zelvane::test {

namespace {

// The single capture group is what the handlers read as captures[0]. It takes lower-case hex only,
// so an id with capitals does not match.
constexpr char kUserPattern[] = "/v1/users/([0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12})";

// Returns the text with its JSON quotes and escapes, so a value holding a quote or backslash can
// be spliced into a literal without breaking it.
std::string quoted(const std::string& text) { return Json(text).dump(); }

// The receipt key of the readbacks and its RFC 7638 thumbprint, whose input is
// written out here rather than taken from the code under test.
std::string receiptMembers() {
  // Different fill bytes for x and y, so swapping the two coordinates would change the thumbprint.
  const std::string x = base64UrlEncodeUnpadded(Bytes(32, 0x11));
  const std::string y = base64UrlEncodeUnpadded(Bytes(32, 0x22));
  // The hashed text depends on exact bytes: the required members in alphabetical order, without
  // spaces. "alg" and "use" stand in the published key below but must stay out of this input.
  const std::string thumbprint =
      base64UrlEncodeUnpadded(sha256(bytesOf(R"({"crv":"P-256","kty":"EC","x":")" + x + R"(","y":")" + y + R"("})")));
  // Bare members without outer braces or a trailing comma: the caller supplies the comma before
  // them and the closing brace after.
  return R"("receipt_verification_public_jwk":{"alg":"ES256","crv":"P-256","kty":"EC","use":"sig","x":")" + x +
         R"(","y":")" + y + R"("},"receipt_verification_key_thumbprint":")" + thumbprint +
         R"(","receipt_verification_key_version":4)";
}

// The same three members as receiptMembers(), all null, so either one fits in the same place of a
// readback.
constexpr char kNoReceiptMembers[] =
    R"("receipt_verification_public_jwk":null,"receipt_verification_key_thumbprint":null,)"
    R"("receipt_verification_key_version":null)";

// The JSON quotes are part of the value, so it is spliced in directly; passing it through quoted()
// would escape them.
constexpr char kOwnerKey[] = R"("3c1d2e4f-5a6b-4c7d-8e9f-0a1b2c3d4e5f")";

}  // namespace

FakeRootHydrationRoutes::FakeRootHydrationRoutes(FakeAppServer& server) {
  using Access = FakeAppServer::Access;
  // A std::string, because two character arrays cannot be joined with +.
  const std::string user = kUserPattern;
  server.route("GET", user + "/kyc-profile", Access::session, [this](const FakeAppServerRequest& request) {
    return answer("kyc-profile", kycProfiles, request.captures[0]);
  });
  server.route("GET", user + "/heartbeat", Access::session, [this](const FakeAppServerRequest& request) {
    return answer("heartbeat", heartbeats, request.captures[0]);
  });
  server.route("GET", user + "/beneficiaries", Access::session, [this](const FakeAppServerRequest& request) {
    return answer("beneficiaries", beneficiaries, request.captures[0]);
  });
  // The hook sees this route as "runtime", which is neither the full path ending nor the name of
  // the map it reads.
  server.route("GET", user + "/key-authority/runtime", Access::session, [this](const FakeAppServerRequest& request) {
    return answer("runtime", readbacks, request.captures[0]);
  });
}

LoopbackHttpResponse FakeRootHydrationRoutes::answer(const std::string& route,
                                                     const std::map<std::string, std::string>& texts,
                                                     const std::string& userId) {
  // Runs before the lookup, so the hook can still set, replace or erase the text that this very
  // request gets.
  if (beforeAnswer) beforeAnswer(route);
  const auto text = texts.find(userId);
  if (text == texts.end()) return FakeAppServer::error(404, "not_found");
  // Parsing at answer time means that a malformed text fails here instead of reaching the client
  // as a broken body.
  return FakeAppServer::json(200, Json::parse(text->second));
}

std::string FakeRootHydrationRoutes::kycProfileText(const std::string& userId, const std::string& status,
                                                    const std::string& source, const std::string& versionId,
                                                    const std::string& reconciledAt) {
  // The status argument changes the top-level member alone: "current_identity" stays CURRENT and
  // SYNCED with its verified field whatever status is passed.
  return R"({"user_id":)" + quoted(userId) + R"(,"status":)" + quoted(status) +
         R"(,"provider":"stripe_identity","provider_subject":"vs_subject","source":)" + quoted(source) +
         R"(,"assurance_level":"high","verification_country":"IT","document_type":"passport",)"
         R"("verification_check_document":true,"verification_check_id_number":true,"verification_check_selfie":true,)"
         R"("verified_at":"2026-01-10T08:00:00Z","expires_at":null,"updated_at":"2026-01-10T08:30:00Z",)"
         R"("routing_country":"IT","current_identity":{"state":"CURRENT","archive_sync_state":"SYNCED",)"
         R"("version_id":)" +
         quoted(versionId) + R"(,"generation":1,"archive_reconciled_at":)" + quoted(reconciledAt) +
         R"(,"verified_at":"2026-01-10T08:00:00Z","document_expires_at":"2030-01-01T00:00:00Z",)"
         R"("fields":[{"name":"first_name","value":"Anna","provenance":"verified"}]},"pending_identity":null})";
}

std::string FakeRootHydrationRoutes::heartbeatText(const std::string& userId, int frequencyDays,
                                                   int ownerReleaseGeneration) {
  // The two check-in times are fixed 30 days apart and do not follow frequencyDays, so 30 is the
  // value that agrees with them.
  return R"({"user_id":)" + quoted(userId) +
         R"(,"last_check_in_at":"2026-01-14T08:00:00Z","next_check_in_at":"2026-02-13T08:00:00Z",)"
         R"("last_device_id":null,"heartbeat_frequency_days":)" +
         std::to_string(frequencyDays) + R"(,"owner_release_generation":)" + std::to_string(ownerReleaseGeneration) +
         R"(,"updated_at":null})";
}

std::string FakeRootHydrationRoutes::beneficiariesText(const std::vector<std::string>& names) {
  std::string text = "[";
  int n = 0;
  for (const std::string& name : names) {
    if (n > 0) text += ",";
    ++n;
    // Eleven zeros plus the counter make up the last group: the first name gets an id ending in
    // 000000000001. The id keeps its UUID length for up to nine names, and four names add up to
    // 10000 basis points.
    text += R"({"beneficiary_id":"b0000000-0000-4000-8000-00000000000)" + std::to_string(n) + R"(","name":)" +
            quoted(name) + R"(,"relationship":null,"allocation_bps":2500,"email":null,"phone":null,"allocations":[]})";
  }
  return text + "]";
}

std::string FakeRootHydrationRoutes::readbackText(const std::string& accountState, bool legacyReleaseMaterial) {
  // Ends in a comma, so the branches go straight on with their first member.
  const std::string head = R"({"version":"z7-key-authority-v1",)";
  const std::string legacy = legacyReleaseMaterial ? "true" : "false";
  // The one state that uses legacyReleaseMaterial and has no receipt key. Generation 0 goes with a
  // null owner key here and in the next two states.
  if (accountState == "PRE_CUTOVER") {
    return head +
           R"("runtime_state":"INSTALLED","protocol_ready":false,"account_state":"PRE_CUTOVER",)"
           R"("legacy_crypto_material_present":true,"legacy_release_material_present":)" +
           legacy + R"(,"current_generation":0,"current_owner_key_id":null,"active_operation":null,)" +
           kNoReceiptMembers + "}";
  }
  if (accountState == "ONBOARDING_REQUIRED") {
    return head +
           R"("runtime_state":"READY","protocol_ready":true,"account_state":"ONBOARDING_REQUIRED",)"
           R"("legacy_crypto_material_present":false,"legacy_release_material_present":false,)"
           R"("current_generation":0,"current_owner_key_id":null,"active_operation":null,)" +
           receiptMembers() + "}";
  }
  if (accountState == "LEGACY_CUTOVER_REQUIRED") {
    return head +
           R"("runtime_state":"READY","protocol_ready":true,"account_state":"LEGACY_CUTOVER_REQUIRED",)"
           R"("legacy_crypto_material_present":true,"legacy_release_material_present":true,)"
           R"("current_generation":0,"current_owner_key_id":null,"active_operation":null,)" +
           receiptMembers() + "}";
  }
  // The reserved operation has the current owner key as its candidate too, and its closing brace
  // brings the comma that receiptMembers() needs.
  if (accountState == "OPERATION_PENDING") {
    return head +
           R"("runtime_state":"READY","protocol_ready":true,"account_state":"OPERATION_PENDING",)"
           R"("legacy_crypto_material_present":false,"legacy_release_material_present":false,)"
           R"("current_generation":3,"current_owner_key_id":)" +
           kOwnerKey +
           R"(,"active_operation":{"operation_id":"7a8b9c0d-1e2f-4a3b-9c4d-5e6f7a8b9c0d",)"
           R"("idempotency_key":"0d9c8b7a-6f5e-4d3c-8b2a-1f0e9d8c7b6a","purpose":"password-rekey",)"
           R"("state":"RESERVED","revision":0,"candidate_owner_key_id":)" +
           kOwnerKey + "}," + receiptMembers() + "}";
  }
  // The hold shows in both the runtime state and the account state, and clears "protocol_ready",
  // yet the generation, owner key and receipt key remain.
  if (accountState == "SAFETY_HOLD") {
    return head +
           R"("runtime_state":"SAFETY_HOLD","protocol_ready":false,"account_state":"SAFETY_HOLD",)"
           R"("legacy_crypto_material_present":false,"legacy_release_material_present":false,)"
           R"("current_generation":3,"current_owner_key_id":)" +
           kOwnerKey + R"(,"active_operation":null,)" + receiptMembers() + "}";
  }
  // "CURRENT" ends up here, and so does any name not matched above, which gives a test a
  // well-formed readback with an unknown account state.
  return head + R"("runtime_state":"READY","protocol_ready":true,"account_state":)" + quoted(accountState) +
         R"(,"legacy_crypto_material_present":false,"legacy_release_material_present":false,)"
         R"("current_generation":3,"current_owner_key_id":)" +
         kOwnerKey + R"(,"active_operation":null,)" + receiptMembers() + "}";
}

}  // namespace zelvane::test
