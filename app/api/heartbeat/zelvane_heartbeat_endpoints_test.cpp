// Heartbeat and identity verification: the records read from the server,
// the provider session's disposition, and the four endpoints against the
// fake app server.
#include "app/api/heartbeat/zelvane_heartbeat_endpoints.h"

#include <functional>

#include <gtest/gtest.h>

#include "app/core/async/run_to_completion.h"
#include "app/core/base64.h"
#include "app/core/errors.h"
#include "app/core/iso8601.h"
#include "tests/support/app_server/fake_owner_endpoint_routes.h"

namespace zelvane {
namespace {

// Canonical lowercase form, which the posts insist on; the same digits in upper case are one of
// the refused cases below.
constexpr char kIdempotencyKey[] = "0d9c8b7a-6f5e-4d3c-8b2a-1f0e9d8c7b6a";

// Runs the call and returns the text of the ZelvaneException it throws, so a whole failure can be
// compared as one string. An exception of another type is not caught here and fails the test
// through gtest. The text returned when nothing is thrown equals no expected failure, so a call
// that wrongly succeeds shows up in the comparison.
template <typename Call>
std::string failureText(Call call) {
  try {
    call();
  } catch (const ZelvaneException& e) {
    return e.text();
  }
  return "(no failure)";
}

// The text must parse, since the result is dereferenced without a check; meant for the fixed times
// written in these tests.
UtcInstant at(std::string_view text) { return *parseIso8601(text); }

// A valid answer that the cases below spoil one field at a time. The next check-in carries a
// +02:00 offset to show the conversion to UTC, updated_at is null and still accepted, and the
// level-2 flag is absent, which has to read as false.
Json heartbeatState() {
  return Json::parse(R"({"user_id":"u","last_check_in_at":"2025-03-01T10:00:00Z",)"
                     R"("next_check_in_at":"2025-03-31T10:00:00+02:00","last_device_id":"d",)"
                     R"("heartbeat_frequency_days":30,"owner_release_generation":4,"updated_at":null,)"
                     R"("key_authority_heartbeat":{"status":"SETTLING","settle_until":"2025-03-02T00:00:00Z",)"
                     R"("key_authority_ahead_suspected":true,"release_coverage_gap":false}})");
}

// A valid profile with blanks around the provider, the routing country and the first provenance,
// which reading has to remove. Each call parses a new object, so a test may change its copy
// freely.
Json kycProfile() {
  return Json::parse(
      R"({"user_id":"u","status":"verified","provider":" stripe ","provider_subject":"s",)"
      R"("source":"provider","assurance_level":"high","verification_country":"IT",)"
      R"("document_type":"passport","verification_check_document":true,)"
      R"("verification_check_id_number":false,"verification_check_selfie":null,)"
      R"("verified_at":"2025-01-02T03:04:05Z","expires_at":null,"updated_at":"2025-01-02T03:04:06Z",)"
      R"("routing_country":" it ",)"
      R"("current_identity":{"state":"CURRENT","archive_sync_state":"SYNCED","version_id":"v1",)"
      R"("generation":2,"archive_reconciled_at":"2025-01-02T03:05:00Z","verified_at":"2025-01-02T03:04:05Z",)"
      R"("document_expires_at":"2030-01-01T00:00:00Z","fields":[)"
      R"({"name":"first_name","value":"Anna","provenance":" verified "},)"
      R"({"name":"residence","value":"Roma","provenance":"DECLARED"}]},)"
      R"("pending_identity":{"purpose":"PROFILE_UPDATE","intent_state":"PROCESSING",)"
      R"("version_state":"IN_REVIEW","archive_sync_state":null,"generation":3,)"
      R"("updated_at":"2025-02-01T00:00:00Z"}})");
}

// Reads a good state first, then tries the support rule on its own, then breaks single fields, and
// last drops or adds the optional parts.
TEST(ZelvaneHeartbeatStateTest, StateIsReadWithTheKeyAuthorityStatus) {
  const ZelvaneHeartbeatState state = ZelvaneHeartbeatState::fromJson(heartbeatState());
  EXPECT_EQ(state.lastCheckInAt, at("2025-03-01T10:00:00Z"));
  // 10:00 at +02:00 is 08:00 in UTC, so the offset must be applied and not just cut off.
  EXPECT_EQ(state.nextCheckInAt, at("2025-03-31T08:00:00Z"));
  EXPECT_EQ(state.heartbeatFrequencyDays, 30);
  EXPECT_EQ(state.ownerReleaseGeneration, 4);
  ASSERT_TRUE(state.keyAuthorityHeartbeat);
  EXPECT_EQ(state.keyAuthorityHeartbeat->status, "SETTLING");
  EXPECT_TRUE(state.keyAuthorityHeartbeat->needsSupport());
  EXPECT_FALSE(state.level2CheckInRecommended);

  // A coverage gap alone does not call for support, while BLOCKED does even with both flags false.
  const std::pair<std::string, bool> support[] = {
      {R"({"status":"READY","settle_until":null,"key_authority_ahead_suspected":false,"release_coverage_gap":true})",
       false},
      {R"({"status":"BLOCKED","settle_until":null,"key_authority_ahead_suspected":false,"release_coverage_gap":false})",
       true},
  };
  for (const auto& [json, needsSupport] : support) {
    EXPECT_EQ(ZelvaneKeyAuthorityHeartbeatStatus::fromJson(Json::parse(json)).needsSupport(), needsSupport);
  }

  // Each case breaks one field of an otherwise valid state, so the expected text can come from
  // that field alone. The frequency case reads as an invalid argument named frequencyDays and not
  // as a response field, because the same check also guards the argument of the heartbeat post.
  struct Case {
    std::string name;
    std::function<void(Json&)> change;
    std::string failure;
  };
  const Case cases[] = {
      {"frequency 45", [](Json& j) { j["heartbeat_frequency_days"] = 45; },
       "Invalid argument(s) (frequencyDays): Heartbeat frequency must be one of 15, 30, 60, or 90 days."},
      {"generation 0", [](Json& j) { j["owner_release_generation"] = 0; },
       "FormatException: API response field \"owner_release_generation\" must be positive"},
      {"status object a list", [](Json& j) { j["key_authority_heartbeat"] = Json::array(); },
       "FormatException: API response field \"key_authority_heartbeat\" must be an object"},
      {"status with an extra key", [](Json& j) { j["key_authority_heartbeat"]["note"] = "x"; },
       "FormatException: API response fields do not match contract."},
      {"unknown status", [](Json& j) { j["key_authority_heartbeat"]["status"] = "ready"; },
       "FormatException: API response field \"status\" is not a known heartbeat status"},
      {"coverage gap missing value", [](Json& j) { j["key_authority_heartbeat"]["release_coverage_gap"] = nullptr; },
       "FormatException: API response field \"release_coverage_gap\" must be a boolean"},
      {"no user", [](Json& j) { j.erase("user_id"); },
       "FormatException: API response field \"user_id\" must be a non-empty string"},
      {"empty check-in time", [](Json& j) { j["last_check_in_at"] = ""; },
       "FormatException: API response field \"last_check_in_at\" must be a date-time"},
      {"level-2 flag as text", [](Json& j) { j["level2_check_in_recommended"] = "yes"; },
       "FormatException: API response field \"level2_check_in_recommended\" must be a boolean"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new copy for each case; edits to a shared object would add up, and later cases would
    // report an earlier fault.
    Json json = heartbeatState();
    c.change(json);
    EXPECT_EQ(failureText([&] { ZelvaneHeartbeatState::fromJson(json); }), c.failure);
  }
  // The key authority object may be missing as a whole, and its member then stays empty. Once
  // present it must be complete, as the null coverage gap above shows.
  Json minimal = heartbeatState();
  minimal.erase("key_authority_heartbeat");
  minimal["level2_check_in_recommended"] = true;
  const ZelvaneHeartbeatState plain = ZelvaneHeartbeatState::fromJson(minimal);
  EXPECT_FALSE(plain.keyAuthorityHeartbeat);
  EXPECT_TRUE(plain.level2CheckInRecommended);
}

// Follows one profile through both steps, reading the JSON and mapping it to the app's state,
// since each step changes the values in its own way.
TEST(ZelvaneKycProfileTest, ProfileWithIdentityIsReadAndMapped) {
  const KycProfile profile = KycProfile::fromJson(kycProfile());
  EXPECT_EQ(profile.status, "verified");
  EXPECT_EQ(profile.provider, "stripe");
  // Reading trims " it " but keeps its case; the upper case comes with the mapping below, where
  // the same value is "IT".
  EXPECT_EQ(profile.routingCountry, "it");
  ASSERT_TRUE(profile.ownerIdentity.current);
  EXPECT_EQ(profile.ownerIdentity.current->generation, 2);
  ASSERT_EQ(profile.ownerIdentity.current->fields.size(), 2u);
  // Provenance is matched without regard to blanks or case: " verified " and "DECLARED" are both
  // known. The key authority status is stricter and refuses "ready".
  EXPECT_EQ(profile.ownerIdentity.current->fields[0],
            (OwnerIdentityFieldState{"first_name", "Anna", OwnerIdentityFieldProvenance::verified}));
  EXPECT_EQ(profile.ownerIdentity.current->fields[1].provenance, OwnerIdentityFieldProvenance::declared);
  ASSERT_TRUE(profile.ownerIdentity.pending);
  EXPECT_EQ(profile.ownerIdentity.pending->purpose, "PROFILE_UPDATE");
  EXPECT_EQ(profile.ownerIdentity.pending->versionState, "IN_REVIEW");
  // Null is allowed for a pending identity and stays empty, whereas a current identity with an
  // archive state of PENDING is refused.
  EXPECT_FALSE(profile.ownerIdentity.pending->archiveSyncState);

  const ZelvaneKycProfileState state = profile.toAppProfileState();
  EXPECT_EQ(state.status, ZelvaneKycOperationalStatus::verified);
  EXPECT_EQ(state.userId, "u");
  EXPECT_EQ(state.routingCountryCode, "IT");
  EXPECT_EQ(state.verificationCheckDocument, true);
  EXPECT_EQ(state.updatedAt, at("2025-01-02T03:04:06Z"));
  EXPECT_EQ(state.ownerIdentity, profile.ownerIdentity);

  // One identity is removed and the other set to null; both count as absent, so the result equals
  // a default-built identity state.
  Json bare = kycProfile();
  bare.erase("current_identity");
  bare["pending_identity"] = nullptr;
  EXPECT_EQ(KycProfile::fromJson(bare).ownerIdentity, OwnerIdentityProfileState{});
}

// Each case changes a valid profile so that one rule fails, and the exact text shows which rule
// spoke.
TEST(ZelvaneKycProfileTest, RulesOfTheProfileAndIdentity) {
  struct Case {
    std::string name;
    std::function<void(Json&)> change;
    std::string failure;
  };
  // The explicit Json& return type matters: without it the lambda would return a copy, and the
  // cases would edit that copy while the profile stayed valid.
  auto fields = [](Json& j) -> Json& { return j["current_identity"]["fields"]; };
  // Some cases mark the line between two rules. Generation 0 is refused as not positive but a
  // missing one as not an integer, so type and range are checked apart. CURRENT is right for a
  // current identity yet unsupported as the version state of a pending one. An unknown provenance
  // is quoted with its blanks, just as it was received.
  const Case cases[] = {
      {"no update time", [](Json& j) { j.erase("updated_at"); },
       "FormatException: API response field \"updated_at\" must be a non-empty string"},
      {"provider session id not text", [](Json& j) { j["provider_session_id"] = 7; },
       "FormatException: API response field \"provider_session_id\" must be a string"},
      {"current identity a text", [](Json& j) { j["current_identity"] = "x"; },
       "FormatException: API response field \"current_identity\" must be an object"},
      {"pending identity a list", [](Json& j) { j["pending_identity"] = Json::array(); },
       "FormatException: API response field \"pending_identity\" must be an object"},
      {"current identity not yet synced", [](Json& j) { j["current_identity"]["archive_sync_state"] = "PENDING"; },
       "FormatException: Owner identity profile requires a reconciled CURRENT version"},
      {"current identity generation 0", [](Json& j) { j["current_identity"]["generation"] = 0; },
       "FormatException: API response field \"generation\" must be positive"},
      {"fields an object", [fields](Json& j) { fields(j) = Json::object(); },
       "FormatException: API response field \"fields\" must be an array"},
      {"field a text", [fields](Json& j) { fields(j).push_back("x"); },
       "FormatException: API response identity field must be an object"},
      {"first_name twice",
       [fields](Json& j) {
         // The profile already holds a first_name, so this entry, valid by itself, fails for being
         // the second of that name.
         fields(j).push_back(Json::parse(R"({"name":"first_name","value":"B","provenance":"DECLARED"})"));
       },
       "FormatException: API response identity field is unsupported or duplicated"},
      {"unknown field name",
       [fields](Json& j) {
         // Shares its failure text with the duplicate, so the message alone does not tell the two
         // apart.
         fields(j).push_back(Json::parse(R"({"name":"shoe_size","value":"42","provenance":"DECLARED"})"));
       },
       "FormatException: API response identity field is unsupported or duplicated"},
      {"field without value", [fields](Json& j) { fields(j)[0].erase("value"); },
       "FormatException: API response field \"value\" must be a non-empty string"},
      {"unknown provenance", [fields](Json& j) { fields(j)[0]["provenance"] = " guessed "; },
       "FormatException: API response identity provenance \" guessed \" is unsupported"},
      {"pending purpose unknown", [](Json& j) { j["pending_identity"]["purpose"] = "RECOVERY"; },
       "FormatException: Owner identity pending candidate has an unsupported state"},
      {"pending version state unknown", [](Json& j) { j["pending_identity"]["version_state"] = "CURRENT"; },
       "FormatException: Owner identity pending candidate has an unsupported state"},
      {"pending without generation", [](Json& j) { j["pending_identity"].erase("generation"); },
       "FormatException: API response field \"generation\" must be an integer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json json = kycProfile();
    c.change(json);
    EXPECT_EQ(failureText([&] { KycProfile::fromJson(json); }), c.failure);
  }
}

// Covers how a provider's status text is sorted into a disposition, and then which session answers
// are refused.
TEST(ZelvaneKycProviderSessionTest, SessionIdAndDisposition) {
  // Case, outer blanks and the kind of separator do not matter: "In \t- Review" counts the same as
  // "in review", so a run of blanks, tabs and dashes acts as one separator. A status that is not
  // known, such as "created", gives unknown and does not throw.
  const std::pair<std::string, KycStartDisposition> statuses[] = {
      {"requires-input", KycStartDisposition::requiresHostedFlow},
      {" pending ", KycStartDisposition::requiresHostedFlow},
      {"in review", KycStartDisposition::processing},
      {"In \t- Review", KycStartDisposition::processing},
      {"completed", KycStartDisposition::verified},
      {"canceled", KycStartDisposition::terminal},
      {"REDACTED", KycStartDisposition::terminal},
      {"created", KycStartDisposition::unknown},
  };
  for (const auto& [status, disposition] : statuses) {
    SCOPED_TRACE(status);
    // Just the status is filled in, so the disposition cannot depend on an id, a link or a token
    // here.
    KycProviderSession session;
    session.status = status;
    EXPECT_EQ(session.startDisposition(), disposition);
  }

  const KycProviderSession session = KycProviderSession::fromJson(Json::parse(
      R"({"id":"vs_1","provider":"stripe_identity","status":"requires_input","verification_url":"https://verify.example/s/1",)"
      R"("provider_client_token":"secret","expires_at":"2025-01-01T00:00:00Z"})"));
  EXPECT_EQ(session.verificationUrl, "https://verify.example/s/1");
  // The id may also arrive as "session_id", but the failure names "id" whichever key was used, as
  // the blank "session_id" shows. A link must be absolute, and an optional token of the wrong type
  // is refused, not ignored.
  const std::pair<std::string, std::string> refusals[] = {
      {R"({"provider":"p","status":"s"})", "FormatException: API response field \"id\" must be a non-empty string"},
      {R"({"session_id":" ","provider":"p","status":"s"})",
       "FormatException: API response field \"id\" must be a non-empty string"},
      {R"({"provider_session_id":"x","provider":"p","status":"s","verification_url":"/relative"})",
       "FormatException: API response field \"verification_url\" must be an absolute URL"},
      {R"({"session_id":"x","provider":"p","status":"s","resume_token":false})",
       "FormatException: API response field \"resume_token\" must be a string"},
  };
  for (const auto& [json, failure] : refusals) {
    SCOPED_TRACE(json);
    EXPECT_EQ(failureText([&] { KycProviderSession::fromJson(Json::parse(json)); }), failure);
  }
}

// ---- Endpoints

HeartbeatReencryptedPackage reencrypted(std::string packageId) {
  return HeartbeatReencryptedPackage{
      .packageId = std::move(packageId),
      .envelope = EncryptedPackageEnvelope({.keyId = "pk-1",
                                            .nonceB64 = base64EncodePadded(Bytes(24, 1)),
                                            .ciphertextB64 = base64EncodePadded(Bytes(16, 2))}),
  };
}

// Fixed values, because the heartbeat test finds them again, letter for letter, in the body that
// was sent. A change here needs the same change there.
VaultReleaseMaterialsPayload materials() {
  VaultReleaseMaterialsPayload payload;
  payload.passwordWrappedVaultKey = "wrapped";
  payload.passwordKdfSaltB64 = "c2FsdA==";
  // "t" stands before "m" and must stay so in the sent body: the parameters go out in the order
  // given and are not sorted.
  payload.passwordKdfParams = Json::parse(R"({"t":3,"m":65536})");
  payload.timeLockCiphertext = "tlock";
  payload.timeLockRound = 657413;
  payload.drandNetwork = "drand-quicknet";
  return payload;
}

// Goes through the read, the post with its exact body, the checks made before sending, and the
// status rule, all against one fake server.
TEST(ZelvaneHeartbeatEndpointsTest, HeartbeatCallsAgainstTheServer) {
  FakeOwnerEndpointHarness h;
  // The endpoints class leaves apiRequests() to a derived class, so its methods are called through
  // the full client.
  const ZelvaneApiClient& client = h.client;
  const std::string user = std::string("/v1/users/") + kFakeOwnerUserId;

  // An answer is set for a method and path before the call that needs it; setting the same pair
  // again, as done further down, replaces it for later calls.
  h.routes.answer("GET", user + "/heartbeat", FakeAppServer::json(200, heartbeatState()));
  EXPECT_EQ(runToCompletion(client.getUserHeartbeat(h.token, kFakeOwnerUserId)).ownerReleaseGeneration, 4);
  EXPECT_EQ(h.routes.last().target, user + "/heartbeat");
  EXPECT_TRUE(h.lastProofVerified());

  h.routes.answer(
      "POST", user + "/heartbeat",
      FakeAppServer::json(202, Json::parse(R"({"accepted":true,"received_at":"2025-03-01T10:00:00Z",)"
                                           R"("owner_release_generation":5,"heartbeat_frequency_days":60})")));
  // Generation 4 is sent and the server answers 5, so the receipt has to carry the server's number
  // and not the argument. The blanks around " pkg-1 " test the trimming of the package id.
  const HeartbeatReceipt receipt = runToCompletion(client.heartbeat(kFakeOwnerDeviceId, 4, 60, kIdempotencyKey,
                                                                    {reencrypted(" pkg-1 "), reencrypted("pkg-2")},
                                                                    h.token, kFakeOwnerUserId, materials()));
  EXPECT_EQ(receipt, (HeartbeatReceipt{true, at("2025-03-01T10:00:00Z"), 5, 60}));
  EXPECT_EQ(h.routes.last().method, "POST");
  // Rebuilt from the same byte fills and key id that reencrypted() uses, so the two must change
  // together. The version and algorithm are not set by that helper; the envelope adds them itself.
  const std::string envelope = R"({"version":2,"algorithm":"xchacha20poly1305","key_id":"pk-1","nonce_b64":")" +
                               base64EncodePadded(Bytes(24, 1)) + R"(","ciphertext_b64":")" +
                               base64EncodePadded(Bytes(16, 2)) + R"("})";
  // Compared as text, which fixes the order of the keys and of the packages as well as the values.
  // The first package appears as "pkg-1", without its blanks.
  EXPECT_EQ(
      h.routes.last().body,
      std::string(R"({"device_id":")") + kFakeOwnerDeviceId + R"(","expected_generation":4,"idempotency_key":")" +
          kIdempotencyKey +
          R"(","heartbeat_frequency_days":60,"vault_release_materials":)"
          R"({"password_wrapped_vault_key":"wrapped","password_kdf_salt_b64":"c2FsdA==","password_kdf_params":)"
          R"({"t":3,"m":65536},"time_lock_ciphertext":"tlock","time_lock_round":657413,"drand_network":"drand-quicknet"},)"
          R"("reencrypted_packages":[{"package_id":"pkg-1","envelope":)" +
          envelope + R"(},{"package_id":"pkg-2","envelope":)" + envelope + "}]}");
  EXPECT_TRUE(h.lastProofVerified());

  // Local checks fail before anything is sent, in their order.
  struct Case {
    std::int64_t generation;
    std::int64_t frequency;
    std::string idempotencyKey;
    std::string packageId;
    std::string failure;
  };
  // The rows peel off one fault at a time. The first is wrong in all four values and reports the
  // generation; the next has a good generation and reports the key; the third then reports the
  // frequency, and the last the package id. Swapping two checks in the endpoint would therefore
  // change a text here.
  const Case cases[] = {
      {0, 45, "x", "", "Invalid argument(s) (expectedGeneration): expectedGeneration must be positive"},
      {1, 45, "0D9C8B7A-6F5E-4D3C-8B2A-1F0E9D8C7B6A", "",
       "FormatException: idempotencyKey must be a canonical lowercase UUID."},
      {1, 45, kIdempotencyKey, "",
       "Invalid argument(s) (frequencyDays): Heartbeat frequency must be one of 15, 30, 60, or 90 days."},
      {1, 90, kIdempotencyKey, " ", "Invalid argument(s) (packageId): Re-encrypted package id must not be empty."},
  };
  // Taken once before the loop and compared after it, so none of the four failing calls may have
  // reached the server.
  const std::size_t seen = h.server.records().size();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failure);
    // The failure comes out of runToCompletion, since the checks run inside the coroutine; the
    // call and the wait both have to stay inside the lambda.
    EXPECT_EQ(failureText([&] {
                runToCompletion(client.heartbeat(kFakeOwnerDeviceId, c.generation, c.frequency, c.idempotencyKey,
                                                 {reencrypted(c.packageId)}, h.token, kFakeOwnerUserId, materials()));
              }),
              c.failure);
  }
  EXPECT_EQ(h.server.records().size(), seen);

  // Only 202 is accepted.
  h.routes.answer("POST", user + "/heartbeat", FakeAppServer::json(200, Json::object()));
  // The arguments are all valid, so the refusal comes from the status. The empty object would also
  // fail as a receipt, but the expected text shows that the status is judged before the body is
  // read.
  EXPECT_EQ(failureText([&] {
              runToCompletion(client.heartbeat(kFakeOwnerDeviceId, 4, 60, kIdempotencyKey, {}, h.token,
                                               kFakeOwnerUserId, materials()));
            }),
            "ZelvaneApiException(200) " + user + "/heartbeat: HTTP 200");
}

// Covers the profile read, two accepted starts with different optional fields, a refusal by the
// provider, and the checks made before sending.
TEST(ZelvaneHeartbeatEndpointsTest, IdentityVerificationCallsAgainstTheServer) {
  FakeOwnerEndpointHarness h;
  const ZelvaneApiClient& client = h.client;
  const std::string user = std::string("/v1/users/") + kFakeOwnerUserId;

  h.routes.answer("GET", user + "/kyc-profile", FakeAppServer::json(200, kycProfile()));
  EXPECT_EQ(runToCompletion(client.getKycProfile(h.token, kFakeOwnerUserId)).userId, "u");
  EXPECT_EQ(h.routes.last().target, user + "/kyc-profile");
  EXPECT_TRUE(h.lastProofVerified());

  // Serves both starts, one answered with 201 and one with 202, as the endpoint accepts either.
  const Json session = Json::parse(R"({"session_id":"vs_1","provider":"stripe_identity","status":"requires_input",)"
                                   R"("verification_url":"https://verify.example/s/1"})");
  h.routes.answer("POST", user + "/kyc/start", FakeAppServer::json(201, session));
  // The locale and the country are given with blanks, and no step-up token is passed, which an
  // onboarding start allows.
  const KycProviderSession started = runToCompletion(
      client.kycStart(kIdempotencyKey, " it-IT ", KycPurpose::onboarding, h.token, kFakeOwnerUserId, " it "));
  EXPECT_EQ(started.startDisposition(), KycStartDisposition::requiresHostedFlow);
  // The locale is trimmed but keeps its case, while the country is also upper-cased. The origin
  // app is no argument: it comes from currentKycOriginApp(), and this text expects the value for
  // Windows.
  EXPECT_EQ(h.routes.last().body, std::string(R"({"idempotency_key":")") + kIdempotencyKey +
                                      R"(","purpose":"ONBOARDING","origin_app":"windows","provider":"stripe_identity",)"
                                      R"("country_code":"IT","locale":"it-IT"})");
  // Without a token the header must be missing altogether, not sent empty.
  EXPECT_FALSE(h.routes.last().stepUpAuthorization);
  EXPECT_TRUE(h.lastProofVerified());

  h.routes.answer("POST", user + "/kyc/start", FakeAppServer::json(202, session));
  // Here the locale and the country are blank, so both keys have to vanish from the body. The
  // purpose now makes the step-up token compulsory.
  runToCompletion(client.kycStart(kIdempotencyKey, " ", KycPurpose::profileUpdate, h.token, kFakeOwnerUserId, "  ",
                                  std::string("step.up.token")));
  EXPECT_EQ(h.routes.last().body,
            std::string(R"({"idempotency_key":")") + kIdempotencyKey +
                R"(","purpose":"PROFILE_UPDATE","origin_app":"windows","provider":"stripe_identity"})");
  // The caller passes the bare token and the request adds the "Bearer " prefix.
  EXPECT_EQ(h.routes.last().stepUpAuthorization, "Bearer step.up.token");

  // A provider refusal keeps its wait.
  LoopbackHttpResponse busy = FakeAppServer::json(
      429,
      Json::parse(R"({"error":"busy","error_origin":"identity_provider","code":"identity_provider_rate_limited"})"));
  // The wait is given in the header alone and not in the body, so the 30 seconds read below prove
  // that the header reaches the exception.
  busy.headers.emplace_back("Retry-After", "30");
  h.routes.answer("POST", user + "/kyc/start", busy);
  try {
    runToCompletion(client.kycStart(kIdempotencyKey, "it", KycPurpose::onboarding, h.token, kFakeOwnerUserId));
    // Reached when nothing was thrown; without it a start that wrongly succeeds would pass
    // unnoticed. An exception of another type escapes the catch and fails the test too.
    ADD_FAILURE();
  } catch (const KycProviderException& e) {
    EXPECT_EQ(e.statusCode(), 429);
    EXPECT_EQ(e.retryAfterSeconds(), 30);
  }

  // Local checks fail before anything is sent.
  struct Case {
    const char* name;
    std::string idempotencyKey;
    KycPurpose purpose;
    std::optional<std::string> stepUp;
    std::string failure;
  };
  // Shared by the blank, the empty and the placeholder token, which the request refuses with one
  // and the same text.
  const std::string placeholder =
      "ZelvaneApiConfigurationException: Supabase step-up access token is required and "
      "must not be a placeholder";
  // The same blank token fails in two places depending on the purpose. A profile update is stopped
  // by the endpoint's own check, while an onboarding start passes that check and is refused by the
  // request, with the other text. The last row has no token at all, so nothing but the key can
  // fail.
  const Case cases[] = {
      {"profile update, blank step-up", kIdempotencyKey, KycPurpose::profileUpdate, " ",
       "ZelvaneApiConfigurationException: Profile update requires a Supabase step-up access token."},
      {"profile update, no step-up", kIdempotencyKey, KycPurpose::profileUpdate, std::nullopt,
       "ZelvaneApiConfigurationException: Profile update requires a Supabase step-up access token."},
      {"onboarding, blank step-up", kIdempotencyKey, KycPurpose::onboarding, " \t", placeholder},
      {"onboarding, empty step-up", kIdempotencyKey, KycPurpose::onboarding, "", placeholder},
      {"onboarding, placeholder step-up", kIdempotencyKey, KycPurpose::onboarding, "change-me-before-deploy",
       placeholder},
      {"idempotency key", "key", KycPurpose::onboarding, std::nullopt,
       "FormatException: idempotencyKey must be a canonical lowercase UUID."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Counted anew for each case, so if one of them does send something, the trace names that
    // case.
    const std::size_t seen = h.server.records().size();
    EXPECT_EQ(failureText([&] {
                runToCompletion(client.kycStart(c.idempotencyKey, "it", c.purpose, h.token, kFakeOwnerUserId,
                                                std::nullopt, c.stepUp));
              }),
              c.failure);
    EXPECT_EQ(h.server.records().size(), seen);
  }
}

}  // namespace
}  // namespace zelvane
