// The level-2 response resume against the scripted app server: every binding
// of the status challenge and of its result (one changed field per case, each
// with its message, nothing signed or sent after a refused challenge), the
// digest comparison, and the refusals before the password may have changed
// with their discards. The server's answers are this file's own literal JSON;
// the journal is the real one over an in-memory secure store.
#include "app/recovery/level2/z7_level2_response_resume.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/api/client/zelvane_api_exception.h"
#include "app/api/client/zelvane_device_authorization_challenge.h"
#include "app/core/async/named_locks.h"
#include "app/core/async/run_to_completion.h"
#include "app/core/base64.h"
#include "app/core/crypto/sha256.h"
#include "app/platform/secure_store_fake.h"
#include "app/recovery/level2/z7_level2_recovery_journal.h"
#include "app/recovery/z7_level2_recovery_exception.h"
#include "app/storage/zelvane_native_authentication_lifecycle.h"
#include "app/storage/zelvane_secure_storage.h"
#include "tests/support/app_server/fake_recovery_routes.h"

namespace zelvane {
namespace {

using namespace recovery_fixtures;
using Phase = ZelvaneZ7Level2CapabilityPhase;

constexpr char kUser[] = "6f1c2a34-8b7d-4e21-9c3f-0a1b2c3d4e5f";
// An id the record does not carry, used to replace one field at a time. It has the form of an id,
// so the refusal concerns its value and not its shape.
constexpr char kOtherId[] = "0f0e0d0c-0b0a-4909-8807-060504030201";
constexpr char kIdempotency[] = "a5b6c7d8-e9fa-4b4b-a5c2-6d7e8f90a1b2";
constexpr char kOwnerKey[] = "b6c7d8e9-fa0b-4c5c-b6d3-7e8f90a1b2c3";
constexpr char kAuthSession[] = "c7d8e9fa-0b1c-4d6d-87e4-8f90a1b2c3d4";
// SHA-256 of the signing key 32 x 0x33 (the fixture device challenge's key).
constexpr char kSigningDigest[] = "3rDjjO0eQd5vkucOgMQY0tNWr6qpnib1k528fT70dyo";
// The capability the installation still holds. The challenge JSON carries its digest, and the
// checks hash this text again to compare.
constexpr char kCapability[] = "consumed-capability-1";
// The capability that the challenge announces by digest and the result delivers in clear. Both
// builders below use it, so their default answers fit together.
constexpr char kSuccessor[] = "successor-capability-2";

// Repeats the hashing of the implementation, whose own helper lies in an unnamed namespace and
// cannot be called from here.
std::string digest(const std::string& text) { return base64UrlEncodeUnpadded(sha256(bytesOf(text))); }
// 32 bytes of 0x44 stand in the place of a digest. The resume checks compare this binding for
// equality, so it need not be the hash of a key.
std::string sealingDigest() { return b64(32, 0x44); }

// By default the record has the five bindings a resume needs but neither a child authorization nor
// an auth session, so the checks that depend on those two are off. A case that wants them has to
// pass the values the valid result carries.
Z7Level2RecoveryRecord record(Z7Level2RecoveryStage stage = Z7Level2RecoveryStage::claimReserved,
                              std::optional<std::string> child = std::nullopt,
                              std::optional<std::string> authSession = std::nullopt) {
  Z7Level2RecoveryRecord::Fields f;
  f.userId = kUser;
  f.triggerId = kTrigger;
  f.targetDeviceId = kTargetDevice;
  f.targetClientInstallId = kTargetInstall;
  // The two authority generations do not enter the resume checks. The generation compared there is
  // that of the target device, which is 1.
  f.currentAuthorityGeneration = 2;
  f.candidateGeneration = 3;
  f.stage = stage;
  f.authorizationId = kAuthorization;
  f.operationId = kOperation;
  f.idempotencyKey = kIdempotency;
  f.candidateAuthorityOwnerKeyId = kOwnerKey;
  f.authorityBindingSha256 = b64(32, 0x55);
  f.childAuthorizationId = child;
  f.authSessionId = authSession;
  f.signingKeySha256 = kSigningDigest;
  f.sealingKeySha256 = sealingDigest();
  return Z7Level2RecoveryRecord(f);
}

// Written out separately from the mapping in the implementation, so a change on one side alone
// makes the exchanges below fail.
const char* successorOf(const std::string& phase) {
  if (phase == "RESUME") return "DEVICE_REGISTRATION";
  if (phase == "DEVICE_REGISTRATION") return "AUTH_BEGIN";
  if (phase == "AUTH_BEGIN") return "AUTH_COMPLETE";
  return "STATUS_READBACK";
}

// The proof-of-possession text of the challenge's fields, as the server signs it.
Json resigned(Json c) {
  // A field that is not a string is written as "-". The readback challenge needs this, since its
  // successor digest is null.
  auto id = [&c](const char* key) { return c[key].is_string() ? c[key].get<std::string>() : std::string("-"); };
  // The two times are literals: 1893456000 is 2030-01-01T00:00:00Z and 1893456120 is two minutes
  // later, matching issued_at and expires_at in challengeJson. Whoever changes the times there has
  // to change them here as well. The device generation is dumped as a number, because the helper
  // above would turn it into "-".
  const std::string text =
      "zelvane:z7:level2-response-resume-pop:v1\n"
      "challenge:" +
      id("challenge_id") + "\nparent:" + id("authorization_id") + "\nuser:" + id("user_id") +
      "\ntrigger:" + id("trigger_id") + "\nsource-phase:" + id("source_phase") +
      "\nsource-capability-sha256:" + id("source_capability_sha256") + "\nsuccessor-phase:" + id("successor_phase") +
      "\nsuccessor-capability-sha256:" + id("successor_capability_sha256") +
      "\ntarget-device:" + id("target_device_id") + "\ntarget-client-install:" + id("target_client_install_id") +
      "\ntarget-device-generation:" + c["target_device_generation"].dump() +
      "\ntarget-signing-key-sha256:" + id("target_signing_key_sha256") +
      "\ntarget-sealing-key-sha256:" + id("target_sealing_key_sha256") + "\noperation:" + id("operation_id") +
      "\noperation-idempotency:" + id("operation_idempotency_key") + "\nnonce:" + id("nonce") +
      "\nissued-at:1893456000\nexpires-at:1893456120\n";
  // The argument is a copy, so the caller's object keeps its old signing input. A test that
  // changes a field has to use the returned object.
  c["signing_input_base64url"] = base64UrlEncodeUnpadded(bytesOf(text));
  return c;
}

// The status challenge for `capability` of `phase`, announcing `successor`.
Json challengeJson(const std::string& phase, const std::string& capability = kCapability,
                   std::optional<std::string> successor = std::string(kSuccessor)) {
  Json c = Json::object();
  c["challenge_id"] = kChallenge;
  c["authorization_id"] = kAuthorization;
  c["user_id"] = kUser;
  c["trigger_id"] = kTrigger;
  c["source_phase"] = phase;
  // Hashing the parameter lets a test ask for a challenge of another capability while the exchange
  // still sends kCapability.
  c["source_capability_sha256"] = digest(capability);
  c["successor_phase"] = successorOf(phase);
  // Without a successor the field is JSON null and not missing. AUTH_COMPLETE needs that form, as
  // its readback hands out no further capability.
  c["successor_capability_sha256"] = successor ? Json(digest(*successor)) : Json(nullptr);
  c["target_device_id"] = kTargetDevice;
  c["target_client_install_id"] = kTargetInstall;
  c["target_device_generation"] = 1;
  c["target_signing_key_sha256"] = kSigningDigest;
  c["target_sealing_key_sha256"] = sealingDigest();
  c["operation_id"] = kOperation;
  c["operation_idempotency_key"] = kIdempotency;
  c["nonce"] = kNonceId;
  c["issued_at"] = "2030-01-01T00:00:00Z";
  c["expires_at"] = "2030-01-01T00:02:00Z";
  // Comes last, because the proof text is built from the fields set above.
  return resigned(c);
}

// A register_recovery device challenge with its transcript rebuilt from the fields.
Json deviceChallenge(const std::function<void(Json&)>& change = {}) {
  Json c = deviceChallengeJson();
  // Names the same child as child_authorization_id in resultJson. The result check requires the
  // two to agree.
  c["recovery_authorization_id"] = kChild;
  // The change is applied before the transcript is built, so an altered device or generation also
  // appears in the signed text and the binding check is what refuses it. The test for an empty
  // function is needed because calling one throws.
  if (change) change(c);
  auto text = [&c](const char* key) {
    // Null becomes "none", a string is written without quotes and a number as its digits, so a
    // generation of 2 reads "2".
    const Json& v = c[key];
    return v.is_null() ? std::string("none") : v.is_string() ? v.get<std::string>() : v.dump();
  };
  // The expiry is a literal here and does not follow the field, so a change function must leave
  // the expiry alone or the transcript no longer agrees with it.
  const std::string transcript =
      "zelvane-device-challenge-v1\nid:" + text("challenge_id") + "\npurpose:" + text("purpose") +
      "\naudience:" + text("audience") + "\nuser:" + text("user_id") + "\ndevice:" + text("device_id") +
      "\nauthorizing-device:" + text("authorizing_device_id") +
      "\nauthorizing-device-generation:" + text("authorizing_device_generation") +
      "\nrecovery-authorization:" + text("recovery_authorization_id") + "\ngeneration:" + text("device_generation") +
      "\nclient-install:" + text("client_install_id") + "\nnonce:" + text("nonce") +
      "\nexpires-at:1900000000\ncandidate-public-key-sha256:" + text("candidate_public_key_sha256") + "\n";
  c["signing_input"] = base64UrlEncodeUnpadded(bytesOf(transcript));
  return c;
}

// The result of each phase's resume in its minimal valid shape.
Json resultJson(const std::string& phase) {
  // The result is valid for an exchange without a fresh proof against the default record. Tests
  // start from it and alter what they are about.
  Json r = Json::object();
  r["authorization_id"] = kAuthorization;
  r["user_id"] = kUser;
  r["trigger_id"] = kTrigger;
  r["source_phase"] = phase;
  // Its digest is the one challengeJson announces by default, which the last check of a result
  // depends on.
  r["capability"] = kSuccessor;
  r["capability_expires_at"] = "2030-01-01T00:10:00Z";
  r["challenge"] = nullptr;
  r["supabase_recovery_token_hash"] = nullptr;
  r["child_authorization_id"] = kChild;
  r["auth_session_id"] = nullptr;
  r["recovery_state"] = "ACTIVE";
  if (phase == "RESUME") {
    r["status"] = "DEVICE_CAPABILITY_REISSUED";
    // The phase whose valid result here carries a device challenge, so the cases about a changed
    // device challenge use RESUME.
    r["challenge"] = deviceChallenge();
    r["completion_contract"] = "z7l2-completion-v2";
  } else if (phase == "DEVICE_REGISTRATION") {
    r["status"] = "AUTH_BEGIN_REISSUED";
    r["supabase_recovery_token_hash"] = "recovery-token-hash";
  } else if (phase == "AUTH_BEGIN") {
    r["status"] = "AUTH_COMPLETE_REISSUED";
    // Present because no fresh proof is assumed. A test that sends a proof has to set this to
    // null, or the result is refused for carrying both.
    r["supabase_recovery_token_hash"] = "recovery-token-hash";
    r["auth_session_id"] = kAuthSession;
  } else {
    r["status"] = "AUTH_COMPLETE_READBACK";
    // The readback issues nothing new. It has to be paired with a challenge whose successor digest
    // is null, since presence on one side alone is refused.
    r["capability"] = nullptr;
    r["capability_expires_at"] = nullptr;
    r["auth_session_id"] = kAuthSession;
  }
  return r;
}

// The refusal mapping reads the message text, so the tests below put the refusal code and its
// attributes, separated by semicolons, into this one field.
Json refusal(const std::string& message) { return Json{{"error", message}}; }

Phase phaseOf(const std::string& wire) { return zelvaneZ7Level2CapabilityPhaseFromWireValue(wire); }

// One installation with its journal and a scripted server. The members are initialised in the
// order of their declaration, and the journal and the resumer take references to earlier ones, so
// that order must be kept.
struct ResumeWorld {
  // The body runs after the members exist, so the journal can already be written. Storing a
  // trigger first is what makes a later discard visible.
  ResumeWorld() { runToCompletion(journal.write(record())); }

  // The server answers the challenge and the result with these bodies.
  void answer(const Json& challenge, const Json& result, int resultStatus = 200) {
    // Both routes are scripted even where a test expects a refusal after the first one. Should a
    // check be missing, the second request would reach the server and be counted.
    server.answer("POST", "/v1/level2-recovery/status/challenge", 200, challenge);
    server.answer("POST", "/v1/level2-recovery/status", resultStatus, result);
  }
  void refuseChallenge(int status, const std::string& message) {
    // Only the challenge route is scripted, since a refused challenge ends the exchange before a
    // signature is made.
    server.answer("POST", "/v1/level2-recovery/status/challenge", status, refusal(message));
  }
  int requestsTo(const std::string& path) const {
    int count = 0;
    // Compares the whole path, so a request to the status route is not mixed up with one to the
    // challenge route below it.
    for (const auto& r : server.server.records()) count += r.request.path() == path ? 1 : 0;
    return count;
  }
  Z7Level2ResponseResumeResult resume(const Z7Level2RecoveryRecord& r, const std::string& phase,
                                      std::optional<std::string> fresh = std::nullopt) {
    // The capability is fixed to kCapability; a mismatch of capabilities is produced through the
    // challenge.
    return runToCompletion(resumer.resumeConsumedCapability(r, kCapability, phaseOf(phase), std::move(fresh)));
  }
  std::shared_ptr<Z7Level2ResumeRun> run(Z7Level2RecoveryStage stage) {
    // The record of the run is not written to the journal. The journal keeps the claimReserved
    // record from the constructor whatever stage the run claims, so a trigger found missing later
    // was discarded.
    return std::make_shared<Z7Level2ResumeRun>(record(stage), "Correct-Horse-9-Battery", "windows");
  }
  // Reads the journal again instead of looking at the run, so it shows what a later start would
  // find.
  bool triggerKept() { return runToCompletion(journal.read(kTrigger)).has_value(); }

  RecoveryHarness server;
  InMemorySecureStore secureStore;
  ZelvaneNativeAuthenticationLifecycle lifecycle;
  ZelvaneSecureStorage storage{secureStore, lifecycle};
  Z7Level2RecoveryJournal journal{storage, std::make_shared<NamedLocks>()};
  Z7Level2ResponseResume resumer{server.client, *server.keys, journal};
};

TEST(Z7Level2ResponseResume, ReissuesEachPhaseAfterSigningTheChallengeWithTheDeviceKey) {
  for (const std::string phase : {"RESUME", "DEVICE_REGISTRATION", "AUTH_BEGIN", "AUTH_COMPLETE"}) {
    SCOPED_TRACE(phase);
    // A new world for each phase starts the signature and request counts at zero.
    ResumeWorld w;
    // The readback is the one phase without a successor capability, so its challenge announces
    // none and its result must hold none.
    const bool last = phase == "AUTH_COMPLETE";
    w.answer(challengeJson(phase, kCapability, last ? std::nullopt : std::optional<std::string>(kSuccessor)),
             resultJson(phase));
    const Z7Level2ResponseResumeResult result = w.resume(record(), phase);
    EXPECT_EQ(result.capability, last ? std::nullopt : std::optional<std::string>(kSuccessor));
    // The default record knows no child, so the one named by the result is accepted and handed
    // back.
    EXPECT_EQ(result.childAuthorizationId, kChild);
    // The device key signed exactly the challenge's proof text.
    EXPECT_EQ(w.server.keys->signCount(), 1);
    EXPECT_EQ(w.server.lastBody()["challenge_id"], kChallenge);
    const Json sent = w.server.lastBody();
    // The signature travels as canonical base64url, and 64 is its length in decoded bytes.
    EXPECT_EQ(base64UrlDecodeCanonical(sent["signature"].get<std::string>())->size(), 64u);
    EXPECT_EQ(w.requestsTo("/v1/level2-recovery/status"), 1);
  }
}

// Takes one binding away per case from an otherwise complete record, so the message must name that
// binding.
TEST(Z7Level2ResponseResume, RequiresEveryBindingOfTheRecordBeforeAsking) {
  struct Case {
    const char* name;
    std::function<void(Z7Level2RecoveryRecord::Fields&)> drop;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"authorization", [](auto& f) { f.authorizationId.reset(); }, "Z7 Level 2 authorization binding is unavailable."},
      {"operation", [](auto& f) { f.operationId.reset(); }, "Z7 Level 2 operation binding is unavailable."},
      {"idempotency", [](auto& f) { f.idempotencyKey.reset(); }, "Z7 Level 2 idempotency binding is unavailable."},
      {"signing key", [](auto& f) { f.signingKeySha256.reset(); }, "Z7 Level 2 signing-key binding is unavailable."},
      {"sealing key", [](auto& f) { f.sealingKeySha256.reset(); }, "Z7 Level 2 sealing-key binding is unavailable."},
  };
  ResumeWorld w;
  // The server would answer a resume properly. A record that slipped through the check would
  // therefore show up as a request and as a missing failure.
  w.answer(challengeJson("RESUME"), resultJson("RESUME"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts each case from a complete set of fields, so the removals do not add up.
    Z7Level2RecoveryRecord::Fields f = record().fields();
    c.drop(f);
    expectFailure<ZelvaneApiConfigurationException>([&] { w.resume(Z7Level2RecoveryRecord(f), "RESUME"); }, c.message);
  }
  // One world serves the whole loop, so a count of zero holds for the five cases together.
  EXPECT_EQ(w.server.requestCount(), 0u);
}

TEST(Z7Level2ResponseResume, RefusesAChallengeThatChangedAnyBindingBeforeSigning) {
  struct Case {
    const char* name;
    std::function<void(Json&)> change;
    const char* message;
  };
  // Two layers can refuse. The expected message tells which one did: the check against the journal
  // record or the earlier one in the client.
  constexpr char kAuthority[] = "Z7 Level 2 response-resume challenge changed its authority binding.";
  // The client refuses the source fields itself before the coordinator looks.
  constexpr char kSource[] = "Z7 Level 2 response-resume challenge changed its source binding.";
  // The source cases hold values the client knows from its own request, namely authorization, user
  // and capability digest. The authority cases hold values known from the record, such as the
  // target device or the operation.
  const std::vector<Case> cases = {
      {"trigger", [](Json& c) { c["trigger_id"] = kOtherId; }, kAuthority},
      {"target device", [](Json& c) { c["target_device_id"] = kOtherId; }, kAuthority},
      {"target install", [](Json& c) { c["target_client_install_id"] = kOtherId; }, kAuthority},
      {"device generation", [](Json& c) { c["target_device_generation"] = 2; }, kAuthority},
      {"signing key", [](Json& c) { c["target_signing_key_sha256"] = b64(32, 0x01); }, kAuthority},
      {"sealing key", [](Json& c) { c["target_sealing_key_sha256"] = b64(32, 0x01); }, kAuthority},
      {"operation", [](Json& c) { c["operation_id"] = kOtherId; }, kAuthority},
      {"idempotency key", [](Json& c) { c["operation_idempotency_key"] = kOtherId; }, kAuthority},
      {"authorization", [](Json& c) { c["authorization_id"] = kOtherId; }, kSource},
      {"user", [](Json& c) { c["user_id"] = kOtherId; }, kSource},
      {"capability digest", [](Json& c) { c["source_capability_sha256"] = digest("another"); }, kSource},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResumeWorld w;
    Json challenge = challengeJson("DEVICE_REGISTRATION");
    c.change(challenge);
    // The proof text is rebuilt after the change, so text and fields agree and the changed binding
    // is the remaining reason for a refusal.
    w.answer(resigned(challenge), resultJson("DEVICE_REGISTRATION"));
    expectFailure([&] { w.resume(record(), "DEVICE_REGISTRATION"); }, c.message);
    // The two counts prove the order of the exchange: a refusal after signing would leave a count
    // of 1 here.
    EXPECT_EQ(w.server.keys->signCount(), 0);
    EXPECT_EQ(w.requestsTo("/v1/level2-recovery/status"), 0);
  }
}

TEST(Z7Level2ResponseResume, RefusesAReadbackChallengeWhoseSuccessorIsNotTheStatusReadback) {
  ResumeWorld w;
  Json challenge = challengeJson("AUTH_COMPLETE", kCapability, std::nullopt);
  // Names the consumed phase as its own successor, where the status readback is required.
  challenge["successor_phase"] = "AUTH_COMPLETE";
  w.answer(resigned(challenge), resultJson("AUTH_COMPLETE"));
  // The client's reader already refuses it; nothing is signed.
  expectFailure<FormatException>([&] { w.resume(record(), "AUTH_COMPLETE"); },
                                 "Z7 Level 2 response-resume successor phase is invalid.");
  EXPECT_EQ(w.server.keys->signCount(), 0);

  // The coordinator's own check: a readback challenge read for another phase
  // or capability names another successor and source.
  const auto readback =
      Z7Level2ResponseResumeChallenge::fromJson(challengeJson("AUTH_COMPLETE", kCapability, std::nullopt));
  // The unchanged call has to pass first. It shows that the two failures below come from the one
  // argument each of them changes.
  requireZ7Level2ResumeChallengeMatches(record(), kCapability, Phase::authComplete, readback);
  // For authBegin the check expects the source phase authBegin and the successor "AUTH_COMPLETE";
  // this challenge has authComplete and "STATUS_READBACK".
  expectFailure<ZelvaneApiConfigurationException>(
      [&] { requireZ7Level2ResumeChallengeMatches(record(), kCapability, Phase::authBegin, readback); },
      "Z7 Level 2 response-resume challenge changed its authority binding.");
  // The phase fits this time, but the digest of the other text differs from the announced source
  // digest.
  expectFailure<ZelvaneApiConfigurationException>(
      [&] { requireZ7Level2ResumeChallengeMatches(record(), "other-capability", Phase::authComplete, readback); },
      "Z7 Level 2 response-resume challenge changed its authority binding.");
}

TEST(Z7Level2ResponseResume, RefusesAResultThatChangedAnyBinding) {
  constexpr char kRecovery[] = "Z7 Level 2 response-resume result changed its recovery binding.";
  struct Case {
    const char* name;
    std::string phase;
    std::function<void(Json&)> change;
    const char* message;
    // These defaults describe the plain exchange: no proof, a claimReserved record without child
    // or session, and an announced successor. A case lists the later members only where it needs
    // something else.
    std::optional<std::string> fresh = std::nullopt;
    Z7Level2RecoveryRecord rec = record();
    std::optional<std::string> announced = std::string(kSuccessor);
  };
  // Some cases need a particular setting to reach their check. A changed child counts only if the
  // record names one, and a changed auth session only for a readback record that holds one, with
  // no successor announced. The token-hash case changes nothing, because the default auth-begin
  // result carries a hash and a sent proof forbids it.
  const std::vector<Case> cases = {
      {"authorization", "RESUME", [](Json& r) { r["authorization_id"] = kOtherId; }, kRecovery},
      {"user", "RESUME", [](Json& r) { r["user_id"] = kOtherId; }, kRecovery},
      {"trigger", "RESUME", [](Json& r) { r["trigger_id"] = kOtherId; }, kRecovery},
      {"phase and status of another phase", "DEVICE_REGISTRATION", [](Json& r) { r = resultJson("AUTH_BEGIN"); },
       kRecovery},
      {"child authorization", "DEVICE_REGISTRATION", [](Json& r) { r["child_authorization_id"] = kOtherId; }, kRecovery,
       std::nullopt, record(Z7Level2RecoveryStage::deviceAuthorized, std::string(kChild))},
      {"seal key without a fresh proof", "AUTH_BEGIN",
       [](Json& r) {
         // Without a proof the missing hash would be refused as well, but the seal-key check
         // stands before that one, so its message is the one that appears.
         r["supabase_recovery_token_hash"] = nullptr;
         r["session_seal_key"] = b64(32, 0x77);
       },
       "Z7 Level 2 session seal key was not requested."},
      {"seal key of 31 bytes", "AUTH_BEGIN",
       [](Json& r) {
         // A proof is sent in this case, so the key counts as requested and its length of 31 bytes
         // is what remains to refuse.
         r["supabase_recovery_token_hash"] = nullptr;
         r["session_seal_key"] = b64(31, 0x77);
       },
       "sessionSealKey must encode exactly 32 bytes.", std::string("fresh-proof")},
      {"recovery token hash to a fresh proof", "AUTH_BEGIN", [](Json&) {}, kRecovery, std::string("fresh-proof")},
      {"readback of another auth session", "AUTH_COMPLETE", [](Json& r) { r["auth_session_id"] = kOtherId; },
       "Z7 Level 2 readback changed its auth session binding.", std::nullopt,
       record(Z7Level2RecoveryStage::authResetVerified, std::string(kChild), std::string(kAuthSession)), std::nullopt},
      {"device challenge of another device", "RESUME",
       [](Json& r) { r["challenge"] = deviceChallenge([](Json& c) { c["device_id"] = kOtherId; }); },
       "Z7 Level 2 device challenge changed its target binding."},
      {"device challenge of another install", "RESUME",
       [](Json& r) { r["challenge"] = deviceChallenge([](Json& c) { c["client_install_id"] = kOtherId; }); },
       "Z7 Level 2 device challenge changed its target binding."},
      {"device challenge of generation 2", "RESUME",
       [](Json& r) { r["challenge"] = deviceChallenge([](Json& c) { c["device_generation"] = 2; }); },
       "Z7 Level 2 device challenge changed its target binding."},
      {"device challenge of another key", "RESUME",
       [](Json& r) {
         // The key digest is changed inside the device challenge alone. The result around it and
         // the record stay valid.
         r["challenge"] = deviceChallenge([](Json& c) { c["candidate_public_key_sha256"] = b64(32, 0x09); });
       },
       "Z7 Level 2 device challenge changed its target binding."},
      {"device challenge of another child", "RESUME",
       [](Json& r) { r["challenge"] = deviceChallenge([](Json& c) { c["recovery_authorization_id"] = kOtherId; }); },
       "Z7 Level 2 resumed device challenge changed its child binding."},
      {"another capability than announced", "AUTH_BEGIN", [](Json& r) { r["capability"] = "successor-capability-3"; },
       "Z7 Level 2 response-resume capability changed after proof of possession."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResumeWorld w;
    Json result = resultJson(c.phase);
    c.change(result);
    // The challenge is left intact apart from the successor it announces, so the exchange gets
    // past the signature and the result check does the refusing.
    w.answer(challengeJson(c.phase, kCapability, c.announced), result);
    expectFailure([&] { w.resume(c.rec, c.phase, c.fresh); }, c.message);
  }
}

TEST(Z7Level2ResponseResume, RefusesACapabilityWhoseDigestDiffersInTheLastByteOrThatIsMissing) {
  // The announced digest with its last byte changed.
  Bytes announced = sha256(bytesOf(kSuccessor));
  // Flips the lowest bit of the last byte. The first 31 bytes still agree, so a comparison that
  // stopped early would accept the digest.
  announced.back() ^= 0x01;
  Json challenge = challengeJson("DEVICE_REGISTRATION");
  challenge["successor_capability_sha256"] = base64UrlEncodeUnpadded(announced);
  ResumeWorld w;
  // The result still delivers kSuccessor, whose true digest now differs from the announced one.
  w.answer(resigned(challenge), resultJson("DEVICE_REGISTRATION"));
  expectFailure<ZelvaneApiConfigurationException>(
      [&] { w.resume(record(), "DEVICE_REGISTRATION"); },
      "Z7 Level 2 response-resume capability changed after proof of possession.");

  // No capability although the challenge announced one (the client's reader
  // lets no such answer through, the check stands on its own).
  const auto signedChallenge = Z7Level2ResponseResumeChallenge::fromJson(challengeJson("DEVICE_REGISTRATION"));
  Z7Level2ResponseResumeResult result = Z7Level2ResponseResumeResult::fromJson(resultJson("DEVICE_REGISTRATION"));
  // Passes with the capability in place, so the failure after the reset is due to its absence
  // alone.
  requireZ7Level2ResumeResultMatches(record(), Phase::deviceRegistration, false, signedChallenge, result);
  result.capability.reset();
  expectFailure<ZelvaneApiConfigurationException>(
      [&] { requireZ7Level2ResumeResultMatches(record(), Phase::deviceRegistration, false, signedChallenge, result); },
      "Z7 Level 2 response-resume capability changed after proof of possession.");
  // A capability although none was announced.
  const auto readback =
      Z7Level2ResponseResumeChallenge::fromJson(challengeJson("AUTH_COMPLETE", kCapability, std::nullopt));
  Z7Level2ResponseResumeResult extra = Z7Level2ResponseResumeResult::fromJson(resultJson("AUTH_COMPLETE"));
  // The opposite mismatch: the challenge announces nothing and the result brings a capability. It
  // fails on presence, before a digest is compared.
  extra.capability = kSuccessor;
  expectFailure<ZelvaneApiConfigurationException>(
      [&] { requireZ7Level2ResumeResultMatches(record(), Phase::authComplete, false, readback, extra); },
      "Z7 Level 2 response-resume capability changed after proof of possession.");
}

TEST(Z7Level2ResponseResume, AcceptsTheSealKeyOfAFreshProofAndSendsTheProofBothTimes) {
  ResumeWorld w;
  Json result = resultJson("AUTH_BEGIN");
  // With a proof the hash has to be absent, so the default result is turned into the shape that
  // fits a seal key.
  result["supabase_recovery_token_hash"] = nullptr;
  result["session_seal_key"] = b64(32, 0x77);
  w.answer(challengeJson("AUTH_BEGIN"), result);
  const Z7Level2ResponseResumeResult read = w.resume(record(), "AUTH_BEGIN", std::string("fresh-proof"));
  EXPECT_EQ(read.sessionSealKey, b64(32, 0x77));
  // The loop covers the request for the challenge and the one that completes it, so a proof
  // dropped on the second would be noticed. The target in the message tells the two apart.
  for (const auto& r : w.server.server.records()) {
    EXPECT_EQ(r.request.header("x-zelvane-supabase-step-up-authorization"), "Bearer fresh-proof") << r.request.target;
  }
}

TEST(Z7Level2ResponseResume, ComparesDigestsOverTheirBytes) {
  const std::string a = b64(32, 0x10);
  // Equal to the first digest in 31 bytes and different in the last, 0x11 against 0x10.
  Bytes lastChanged(32, 0x10);
  lastChanged.back() = 0x11;
  struct Case {
    std::string left;
    std::string right;
    bool equal;
  };
  // The 31-byte value is tried on both sides, since either argument can be the shorter one. The
  // 33-byte value extends the digest, and the one with "=" would have the same bytes but is not
  // canonical, so it does not decode.
  const std::vector<Case> cases = {
      {a, a, true},
      {a, base64UrlEncodeUnpadded(lastChanged), false},
      {a, b64(31, 0x10), false},  // a prefix of the other
      {b64(31, 0x10), a, false},
      {a, b64(33, 0x10), false},
      {a, a + "=", false},  // not canonical base64url
      {"", "", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(z7Level2ConstantTimeDigestEquals(c.left, c.right), c.equal) << c.left << " vs " << c.right;
  }
}

// ---- Before the password may have changed

TEST(Z7Level2ResponseResume, ACapabilityRefusedBeforeThePasswordChangeEndsTheWindow) {
  struct Case {
    const char* name;
    int status;
    Z7Level2RecoveryStage stage;
    bool passwordMayHaveChanged;
    bool windowExpired;
  };
  // The last three cases each break one condition and leave the others fulfilled. At authPrepared,
  // for instance, a 403 ends the window while the flag is unset and passes through once it is set.
  const std::vector<Case> cases = {
      {"403 at deviceAuthorized", 403, Z7Level2RecoveryStage::deviceAuthorized, false, true},
      {"401 at claimReserved", 401, Z7Level2RecoveryStage::claimReserved, false, true},
      {"403 at authPrepared", 403, Z7Level2RecoveryStage::authPrepared, false, true},
      {"403 after the password may have changed", 403, Z7Level2RecoveryStage::authPrepared, true, false},
      {"403 at passwordResetVerified", 403, Z7Level2RecoveryStage::passwordResetVerified, false, false},
      {"409 at deviceAuthorized", 409, Z7Level2RecoveryStage::deviceAuthorized, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResumeWorld w;
    // The message has no typed form among the refusals, so the decision falls to the status, the
    // stage and the flag.
    w.refuseChallenge(c.status, "capability_consumed");
    std::shared_ptr<Z7Level2ResumeRun> run = w.run(c.stage);
    // Set on the run after it is built, as the flag is kept there and not in the record.
    run->passwordMayHaveChanged = c.passwordMayHaveChanged;
    auto resume = [&] { runToCompletion(w.resumer.resumeBeforeReset(run, kCapability, Phase::deviceRegistration)); };
    if (c.windowExpired) {
      EXPECT_THROW(resume(), Z7Level2RecoveryWindowExpiredException);
      EXPECT_FALSE(w.triggerKept());
    } else {
      // Catches the error by hand because its status and message are compared: the server's
      // refusal must arrive unchanged. The ADD_FAILURE reports an exchange that did not throw.
      try {
        resume();
        ADD_FAILURE() << "resumed";
      } catch (const ZelvaneApiException& error) {
        EXPECT_EQ(error.statusCode(), c.status);
        EXPECT_EQ(error.message(), "capability_consumed");
      }
      EXPECT_TRUE(w.triggerKept());
    }
  }
}

TEST(Z7Level2ResponseResume, RefusalsBeforeTheIrreversibleStepBecomeTypedFailures) {
  {
    SCOPED_TRACE("client update");
    ResumeWorld w;
    // A 409 with this code becomes the typed failure, while the 409 of the test above, with
    // another message, stayed an API exception.
    w.refuseChallenge(409, "level2_client_update_required");
    EXPECT_THROW(runToCompletion(w.resumer.resumeBeforeReset(w.run(Z7Level2RecoveryStage::claimReserved), kCapability,
                                                             Phase::resume)),
                 Z7Level2CompletionContractUnavailableException);
    // The record is at claimReserved, the stage at which other refusals discard the trigger, so
    // its survival is specific to this refusal.
    EXPECT_TRUE(w.triggerKept());
  }
  {
    SCOPED_TRACE("deadline conflict");
    ResumeWorld w;
    // The deadline travels as an attribute after the code, in the same message field.
    w.refuseChallenge(409, "level2_recovery_deadline_conflict;check_in_due_at=2030-02-01T00:00:00Z");
    EXPECT_THROW(runToCompletion(w.resumer.resumeBeforeReset(w.run(Z7Level2RecoveryStage::claimReserved), kCapability,
                                                             Phase::resume)),
                 Z7Level2DeadlineConflictException);
    EXPECT_TRUE(w.triggerKept());
  }
  {
    SCOPED_TRACE("server failure");
    ResumeWorld w;
    // Neither a typed refusal nor a 401 or 403, so the error passes through and a failing server
    // does not cost the installation its trigger.
    w.refuseChallenge(500, "internal");
    EXPECT_THROW(runToCompletion(w.resumer.resumeBeforeReset(w.run(Z7Level2RecoveryStage::claimReserved), kCapability,
                                                             Phase::resume)),
                 ZelvaneApiException);
    EXPECT_TRUE(w.triggerKept());
  }
}

// Tests the margin on both sides of its limit, and that a discard depends on the stage as well as
// on the margin.
TEST(Z7Level2ResponseResume, ANotMatureRefusalCanResumeOnlyWithMoreThanThirtySecondsToSpare) {
  struct Case {
    const char* name;
    // Null means that the refusal names no end of the resume window.
    const char* resumeExpiresAt;
    Z7Level2RecoveryStage stage;
    bool canResume;
    bool triggerKept;
  };
  // The share matures at 12:00:00.
  const std::vector<Case> cases = {
      {"20 s to spare at claimReserved", "2030-01-01T12:00:20Z", Z7Level2RecoveryStage::claimReserved, false, false},
      {"30 s to spare at claimReserved", "2030-01-01T12:00:30Z", Z7Level2RecoveryStage::claimReserved, false, false},
      {"31 s to spare at claimReserved", "2030-01-01T12:00:31Z", Z7Level2RecoveryStage::claimReserved, true, true},
      {"20 s to spare at deviceAuthorized", "2030-01-01T12:00:20Z", Z7Level2RecoveryStage::deviceAuthorized, false,
       true},
      {"no resume window at claimReserved", nullptr, Z7Level2RecoveryStage::claimReserved, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResumeWorld w;
    std::string message =
        "level2_share_a_not_mature;matures_at=2030-01-01T12:00:00Z;check_in_due_at=2030-02-01T00:00:00Z";
    // Leaves the attribute out entirely when the case has no window, which must count as not
    // resumable.
    if (c.resumeExpiresAt) message += std::string(";resume_expires_at=") + c.resumeExpiresAt;
    w.refuseChallenge(409, message);
    try {
      runToCompletion(w.resumer.resumeBeforeReset(w.run(c.stage), kCapability, Phase::resume));
      ADD_FAILURE() << "resumed";
    } catch (const Z7Level2NotYetAvailableException& error) {
      EXPECT_EQ(error.sameAttemptCanResume(), c.canResume);
      // 1893499200 is 2030-01-01T12:00:00Z, twelve hours (43200 seconds) after the start of that
      // day. 1896134400 is 2030-02-01T00:00:00Z. The instants of the refusal have to survive in
      // the new exception.
      EXPECT_EQ(error.maturesAt(), UtcInstant::fromSeconds(1893499200));
      EXPECT_EQ(error.checkInDueAt(), UtcInstant::fromSeconds(1896134400));
    }
    // Checked after the exception was caught, when the awaited discard has already finished.
    EXPECT_EQ(w.triggerKept(), c.triggerKept);
  }
}

}  // namespace
}  // namespace zelvane
