// The level-2 coordinator before any server stage: the local identities of a
// target (golden texts and ids computed independently with Python's hashlib),
// this installation as the target of an intake and of a claim link, the claim
// session pinned as the checkpoint, and the two read-only questions of the
// root. The journal is the real one over an in-memory secure store; the server
// is the fake app server answering the claim preflight; the device identity
// comes from the real session runtime over a test key store.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/api/zelvane_api_client.h"
#include "app/auth/hosted/zelvane_supabase_auth_client.h"
#include "app/auth/hosted/zelvane_supabase_auth_config.h"
#include "app/auth/session/zelvane_device_bound_session_runtime.h"
#include "app/core/async/run_to_completion.h"
#include "app/core/clock_fake.h"
#include "app/core/iso8601.h"
#include "app/key_authority/native/key_authority_bridge.h"
#include "app/platform/preferences_store_fake.h"
#include "app/platform/secure_store_fake.h"
#include "app/recovery/level2/z7_level2_recovery_coordinator.h"
#include "app/recovery/level2/z7_level2_recovery_journal.h"
#include "app/storage/user_scoped_storage.h"
#include "app/storage/zelvane_secure_storage.h"
#include "tests/support/app_server/fake_app_server.h"
#include "tests/support/app_server/fake_recovery_routes.h"
#include "tests/support/durable_step_cut.h"
#include "tests/support/session_runtime_harness.h"

namespace zelvane {
namespace {

// kUser, kTrigger and kInstall are hashed into kTargetDevice and kOwnerKey, so changing one of
// them means recomputing both ids. kTargetDevice and kInstall are also spelled out as text in the
// JSON that the intake test expects.
constexpr char kUser[] = "7d1e2f30-4a5b-4c6d-8e7f-901a2b3c4d5e";
constexpr char kOtherUser[] = "8e2f3041-5b6c-4d7e-9f80-a12b3c4d5e6f";
constexpr char kTrigger[] = "1c2d3e4f-5061-4b72-9c83-d4e5f6071829";
constexpr char kOtherTrigger[] = "2d3e4f50-6172-4c83-9d94-e5f607182930";
constexpr char kInstall[] = "3e4f5061-7283-4d94-beb5-f60718293a4b";
constexpr char kOtherInstall[] = "4f506172-8394-4ea5-8fc6-0718293a4b5c";
constexpr char kAuthorization[] = "61728394-a5b6-4c07-a1e8-293a4b5c6d7e";
constexpr char kOperation[] = "94a5b6c7-d8e9-4f3a-94b1-5c6d7e8f90a1";
constexpr char kIdempotency[] = "a5b6c7d8-e9fa-4b4b-a5c2-6d7e8f90a1b2";
// Serves twice: as the child authorization of the later stages, and as a stored owner key id that
// differs from the derived kOwnerKey.
constexpr char kChild[] = "728394a5-b6c7-4d18-b2f9-3a4b5c6d7e8f";
// Serves twice: as the device of an already bound signing key, and as a target device id that the
// hash of these inputs does not give.
constexpr char kBoundDevice[] = "b6c7d8e9-fa0b-4c5c-b6d3-7e8f90a1b2c3";
constexpr char kResumeToken[] = "resume-token-1";
constexpr char kEmail[] = "owner@example.com";

// Ed25519 public key of the seed 32 × 0x21 and its SHA-256, unpadded base64url.
constexpr char kSigningKey[] = "iEuIV_TqoWE8YVBNs01L6vNGUXoOMd483dTZtCAdnQs";
// Also used as the claim's authority binding. claimSession and claimedFields must carry the same
// value there, because the record pinned from the one is compared with the other.
constexpr char kSigningDigest[] = "SMypf4mT_668rJco1_lPcUTxgJDTKdk3Cn38Qts40U0";
// The local identities of (kUser, kTrigger, kInstall, "2", "3", kSigningDigest).
constexpr char kTargetDevice[] = "d7a0f82c-cbde-8028-8e2f-2e8721006e26";
// Same six values as kTargetDevice; only the purpose differs, and that alone gives an unrelated
// id. The 8 that opens the third group is the UUID version, and the 9 that opens the fourth
// carries the variant bits.
constexpr char kOwnerKey[] = "265ab5df-0294-82bb-9f39-b49110576f2b";
// A P-256 public key and its RFC 7638 thumbprint; a second key's thumbprint.
constexpr char kJwkX[] = "SHxb39A9RYr2TJrpB9PZiAXj3M1ERZyPvb3Os7V76IQ";
constexpr char kJwkY[] = "Bvb9wWaXXdKzXANzx8SQHbtvlwxlhBx6w83ETHGdtwI";
// Must stay the thumbprint of exactly the key made of kJwkX and kJwkY. A bridge key whose
// thumbprint does not fit its JWK is refused during preparation.
constexpr char kThumbprint[] = "JSPQe-S8tcPYVKVjBI8Dmn0SZ1IItZGwmxkJ2PnCbNs";
constexpr char kOtherThumbprint[] = "Rl6p-egJQyEXdGA5iHP4_YUDXjBHEL8poWTfdTvQB6s";
// Digests no key of this installation has.
constexpr char kForeignDigest[] = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";

// The intake test expects the members in this order, kty, crv, x, y, in the target's JSON text.
Json recipientJwk() {
  Json jwk = Json::object();
  jwk["kty"] = "EC";
  jwk["crv"] = "P-256";
  jwk["x"] = kJwkX;
  jwk["y"] = kJwkY;
  return jwk;
}

// The recipient keys this installation would hold: every call is recorded
// and answers the configured key.
class RecordingRecipientBridge final : public KeyAuthorityDeviceEnrollmentBridge {
 public:
  // Compared as a whole, so a test that checks a call pins the user, device, generation and
  // install together.
  struct Call {
    std::string userId;
    std::string deviceId;
    std::int64_t deviceGeneration;
    std::string clientInstallId;
    bool operator==(const Call&) const = default;
  };

  // A path that reads an existing key instead of ensuring one ends in this exception, so it cannot
  // quietly receive the configured key.
  QCoro::Task<KeyAuthorityRecipientKey> readRecipientKey(std::string, std::string, std::int64_t, std::string) override {
    throw KeyAuthorityRecipientKeyMissingException();
  }
  // The call is recorded before the answer is given, so a request also counts when the coordinator
  // then refuses the key it got. The answer is a copy, and the configured key serves later calls
  // unchanged.
  QCoro::Task<KeyAuthorityRecipientKey> ensureRecipientKey(std::string userId, std::string deviceId,
                                                           std::int64_t deviceGeneration,
                                                           std::string targetClientInstallId) override {
    calls.push_back({userId, deviceId, deviceGeneration, targetClientInstallId});
    KeyAuthorityRecipientKey answer = key;
    co_return answer;
  }
  QCoro::Task<bool> verifyDeviceEnrollmentReceipt(Json, DeviceEnrollmentReceipt) override { co_return false; }

  // By default the thumbprint belongs to the JWK. Tests replace only the thumbprint, which makes
  // the pair inconsistent while both halves stay well formed.
  KeyAuthorityRecipientKey key{recipientJwk(), kThumbprint};
  std::vector<Call> calls;
};

// The text must be a valid ISO 8601 instant, because the parse result is dereferenced without a
// check.
UtcInstant at(const char* text) { return *parseIso8601(text); }

// One fresh installation: its stores, the session runtime with the unbound
// signing key of seed 32 × 0x21 under install id kInstall for kUser, the
// fake server, the journal and the coordinator.
struct World {
  // The install id goes into the preferences and the signing key store before the first process is
  // built, so that process starts over an installation that already has its identity. The
  // preference key is scoped to kUser.
  World() {
    preferences.setString(zelvaneUserScopedStorageKey(kUser, kZelvaneClientInstallIdKey), kInstall);
    keys->installUnboundKey(kUser, Bytes(32, 0x21), kInstall);
    revive();
  }

  // What one process start builds over the installation's stores.
  struct Process {
    // The callbacks and stores refer to the World by reference, so a Process must not outlive it.
    // The coordinator also receives the runtime and the journal built just before it.
    Process(World& w)
        : runtime(w.keys, session_test::unscriptedSessionSteps(),
                  ZelvaneDeviceBoundSessionEnvironment{w.storage, w.preferences, w.clock, w.random, w.locks}),
          journal(w.storage, w.locks),
          coordinator(
              w.server.client, w.hostedAuth, runtime, *w.keys, w.bridge,
              [&w](Z7Level2RecoveryRecord, ZelvaneRuntimeSession, std::string, std::string) -> QCoro::Task<void> {
                // Completing the owner key and waiting both succeed at once and only count, so a
                // test can show whether the coordinator reached them.
                ++w.ownerKeyCompletions;
                co_return;
              },
              journal, w.clock,
              [&w](Duration) -> QCoro::Task<void> {
                ++w.delays;
                co_return;
              }) {}
    // The order of these three matters: the coordinator is constructed from the runtime and the
    // journal, so it comes last and is destroyed first.
    ZelvaneDeviceBoundSessionRuntime runtime;
    Z7Level2RecoveryJournal journal;
    Z7Level2RecoveryCoordinator coordinator;
  };

  // A new process over the same stores (and a cut that no longer fires).
  void revive() {
    cut.revive();
    // The old process goes before its locks are replaced. The new one gets fresh named locks,
    // since a lock held in memory does not survive a process, while the stores, the keys, the
    // clock and the recorded bridge calls stay as they are.
    process.reset();
    locks = std::make_shared<NamedLocks>();
    process = std::make_unique<Process>(*this);
  }
  // The reference is valid until the next revive(), which destroys the process behind it. Fetch it
  // again afterwards instead of keeping it.
  Z7Level2RecoveryCoordinator& coordinator() { return process->coordinator; }
  Z7Level2RecoveryJournal& journal() { return process->journal; }

  // The raw entries behind the store. Tests read them to prove that nothing was written and
  // overwrite them to plant a damaged record, both without going through the journal.
  std::shared_ptr<InMemorySecureStore::Backing> secure = std::make_shared<InMemorySecureStore::Backing>();
  InMemorySecureStore secureStore{secure};
  // Transparent until a test arms it.
  test::DurableStepCut cut;
  // Sits between the in-memory store and the secure storage, so the journal's writes pass through
  // the cut. Each layer refers to the one declared above it, which fixes the order of these
  // members.
  test::CutSecureStore cutStore{secureStore, cut};
  ZelvaneNativeAuthenticationLifecycle lifecycle;
  ZelvaneSecureStorage storage{cutStore, lifecycle};
  InMemoryPreferencesStore preferences;
  SystemSecureRandom random;
  FakeClock clock{at("2030-03-01T09:00:00Z")};
  // Empty until revive() fills it from the constructor; a Process must not be built before that.
  std::shared_ptr<NamedLocks> locks;
  std::shared_ptr<FakeDeviceSigningKeyStore> keys = std::make_shared<FakeDeviceSigningKeyStore>();
  RecoveryHarness server;
  ZelvaneSupabaseAuthClient hostedAuth{ZelvaneSupabaseAuthConfig::fromValues("", "", "", ""), server.scheduler, clock};
  RecordingRecipientBridge bridge;
  int ownerKeyCompletions = 0;
  int delays = 0;
  // Declared last so that it is destroyed first: the process refers to nearly all the members
  // above.
  std::unique_ptr<Process> process;

  // The claim preflight of kTrigger answers this account and these generations.
  void answerPreflight(const std::string& user = kUser, const std::string& trigger = kTrigger,
                       std::int64_t current = 2) {
    Json body = Json::object();
    body["user_id"] = user;
    body["trigger_id"] = trigger;
    body["current_authority_generation"] = current;
    // The candidate follows the current generation by one: the default 2 gives 3, and the mismatch
    // test's 5 gives 6.
    body["candidate_generation"] = current + 1;
    // The route is always the one of kTrigger, whatever trigger the body names. That lets a test
    // answer the right request with a preflight of another trigger.
    server.answer("POST", std::string("/v1/recovery-requests/") + kTrigger + "/claim/preflight", 200, body);
  }

  // Reads through the current process's journal, so after revive() it shows what a restarted
  // installation would find.
  std::optional<Z7Level2RecoveryRecord> stored(const std::string& trigger = kTrigger) {
    return runToCompletion(journal().read(trigger));
  }
  // Every level-2 entry of the secure store.
  std::map<std::string, std::string> level2Entries() const {
    std::map<std::string, std::string> out;
    for (const auto& [key, value] : secure->entries) {
      // The values are the stored texts, unparsed. Comparing two of these maps therefore also
      // reveals a rewrite that changed the text but not its meaning.
      if (key.starts_with(kZ7Level2RecoveryKeyPrefix)) out[key] = value;
    }
    return out;
  }
};

// Carries the same account, trigger and generations, 2 and 3, as the default preflight answer.
// That is why the intake and the claim link can be expected to name the same target.
CurrentRecoveryContext intakeContext() {
  CurrentRecoveryContext context;
  context.userId = kUser;
  context.reservedTriggerId = kTrigger;
  context.currentAuthorityGeneration = 2;
  context.candidateGeneration = 3;
  context.preparationExpiresAt = at("2030-03-01T10:00:00Z");
  return context;
}

// The link gives only the trigger and its token. The account and the generations of a claim come
// from the preflight answer.
RecoveryPublicLinkRoute claimRoute() { return RecoveryPublicLinkRoute{kTrigger, "link-token-1", std::nullopt}; }

// The record this installation prepares for kUser's trigger kTrigger.
Z7Level2RecoveryRecord::Fields preparedFields() {
  // Returned as editable fields, so a test can change one value before it builds the record. The
  // ids and digests are the golden constants and are not computed here, which keeps the
  // expectation independent of the coordinator.
  Z7Level2RecoveryRecord::Fields fields;
  fields.userId = kUser;
  fields.triggerId = kTrigger;
  fields.targetDeviceId = kTargetDevice;
  fields.targetClientInstallId = kInstall;
  fields.currentAuthorityGeneration = 2;
  fields.candidateGeneration = 3;
  fields.stage = Z7Level2RecoveryStage::targetPrepared;
  fields.candidateAuthorityOwnerKeyId = kOwnerKey;
  fields.signingKeySha256 = kSigningDigest;
  fields.sealingKeySha256 = kThumbprint;
  return fields;
}

// The same record past the claim, at `stage`, with the claim's bindings.
Z7Level2RecoveryRecord::Fields claimedFields(Z7Level2RecoveryStage stage) {
  // Starts from the prepared fields because the claim must not alter the target ids or key
  // digests; it only adds its own bindings. The resume token is not part of the record and is read
  // from the journal separately.
  Z7Level2RecoveryRecord::Fields fields = preparedFields();
  fields.stage = stage;
  fields.authorizationId = kAuthorization;
  fields.operationId = kOperation;
  fields.idempotencyKey = kIdempotency;
  fields.authorityBindingSha256 = kSigningDigest;
  return fields;
}

// The device, install and candidate generation repeat the prepared record's values. A difference
// in one of them is refused, so tests edit exactly these to provoke the refusal.
RecoveryClaimSession claimSession(std::string resumeToken = kResumeToken) {
  RecoveryClaimSession session;
  session.triggerId = kTrigger;
  session.verificationUrl = "https://verify.example/session/1";
  session.level2Recovery.authorizationId = kAuthorization;
  session.level2Recovery.targetDeviceId = kTargetDevice;
  session.level2Recovery.targetClientInstallId = kInstall;
  session.level2Recovery.candidateGeneration = 3;
  session.level2Recovery.operationId = kOperation;
  session.level2Recovery.idempotencyKey = kIdempotency;
  session.level2Recovery.authorityBindingSha256 = kSigningDigest;
  session.level2ResumeToken = std::move(resumeToken);
  return session;
}

// An action that succeeds gives "no failure". A check that merely expects some failure must
// compare with exactly that text, or it would also pass on success.
std::string failureText(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::exception& error) {
    return error.what();
  }
  return "no failure";
}

template <typename T>
std::string failureOf(QCoro::Task<T> task) {
  return session_test::taskFailureText(std::move(task));
}

// Pins the exception type together with its message, so the right words thrown as another type do
// not satisfy a test.
std::string configuration(const std::string& message) { return "ZelvaneApiConfigurationException: " + message; }

// ---- Local identities

TEST(Z7Level2LocalIdentity, HashesTheLabelThePurposeAndEachValueWithItsLength) {
  // The length line keeps different value lists apart even if a value holds a line feed: the
  // single value "a\nvalue:b" announces 9 bytes, while the two values "a" and "b" announce 1 each.
  // Without it both would hash the same text.
  EXPECT_EQ(z7Level2LocalIdentityText("target-device", {"a", "bc"}),
            "zelvane:z7:level2-local-identity:v1\n"
            "purpose:target-device\n"
            "value-length:1\n"
            "value:a\n"
            "value-length:2\n"
            "value:bc\n");
  // Version and variant replace some bits of the digest: the third group 88a4 opens with the
  // version 8, and the fourth, 860e, has 10 as its two top bits. The other 122 bits come from the
  // hash.
  EXPECT_EQ(z7Level2DeterministicUuid("target-device", {"a", "bc"}), "71320fac-f7f1-88a4-860e-783a16efa252");
}

// Fixed ids guard the formula itself. If it changed, an installation without a stored record would
// name another target device for the same trigger than it did before.
TEST(Z7Level2LocalIdentity, CountsUtf8BytesAndSeparatesPurposesAndValues) {
  struct Case {
    const char* name;
    std::string purpose;
    std::vector<std::string> values;
    std::string expected;
  };
  const Case cases[] = {
      {"a two-byte character counts 2", "target-device", {"\xc3\xa9"}, "7ac822ad-adb7-8d7e-add8-dfdf127df318"},
      {"the values of a target", "target-device", {kUser, kTrigger, kInstall, "2", "3", kSigningDigest}, kTargetDevice},
      {"the other purpose",
       "candidate-authority-owner-key",
       {kUser, kTrigger, kInstall, "2", "3", kSigningDigest},
       kOwnerKey},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(z7Level2DeterministicUuid(c.purpose, c.values), c.expected) << c.name;
  }
  // The purpose has no length line, only the values do. The one character here takes two bytes in
  // UTF-8, hence value-length:2.
  EXPECT_EQ(z7Level2LocalIdentityText("p", {"\xc3\xa9"}),
            "zelvane:z7:level2-local-identity:v1\npurpose:p\nvalue-length:2\nvalue:\xc3\xa9\n");
}

// ---- prepareIntakeTarget

TEST(Z7Level2IntakeTarget, IsTheSameTargetEachTimeAndWritesNothing) {
  World w;
  // Two preparations in one process show that the ids are derived and not drawn at random: with
  // nothing stored in between, the second can equal the first only by computing the same values
  // again.
  const Z7Level2PreparedIntakeTarget first = runToCompletion(w.coordinator().prepareIntakeTarget(intakeContext()));
  const Z7Level2PreparedIntakeTarget second = runToCompletion(w.coordinator().prepareIntakeTarget(intakeContext()));

  // The target carries the public keys themselves, while the record checked next holds only their
  // digests. Neither the owner key id nor a digest appears in what is sent.
  EXPECT_EQ(writeJson(first.target.toJson()),
            std::string(R"({"target_device_id":"d7a0f82c-cbde-8028-8e2f-2e8721006e26",)") +
                R"("target_client_install_id":"3e4f5061-7283-4d94-beb5-f60718293a4b","candidate_generation":3,)" +
                R"("target_signing_public_key":"iEuIV_TqoWE8YVBNs01L6vNGUXoOMd483dTZtCAdnQs",)" +
                R"("target_sealing_public_jwk":{"kty":"EC","crv":"P-256","x":")" + kJwkX + R"(","y":")" + kJwkY +
                R"("}})");
  EXPECT_EQ(first.record, Z7Level2RecoveryRecord(preparedFields()));
  EXPECT_EQ(second.target.targetDeviceId(), first.target.targetDeviceId());
  EXPECT_EQ(second.record.candidateAuthorityOwnerKeyId(), first.record.candidateAuthorityOwnerKeyId());
  EXPECT_EQ(second.record, first.record);

  // The recipient key is requested for generation 1 although the signing key is still unbound,
  // because 1 is the generation the target device will be bound at. The second preparation asks
  // for the same key again.
  const RecordingRecipientBridge::Call call{kUser, kTargetDevice, 1, kInstall};
  EXPECT_EQ(w.bridge.calls, (std::vector<RecordingRecipientBridge::Call>{call, call}));
  EXPECT_TRUE(w.level2Entries().empty());
  EXPECT_EQ(w.server.requestCount(), 0u);
}

// The trigger and the generations each have to move both the device id and the owner key id. With
// the second row, the hashed values "2", "3" become "3", "4".
TEST(Z7Level2IntakeTarget, DependsOnEveryValueOfTheContext) {
  struct Case {
    const char* name;
    std::function<void(CurrentRecoveryContext&)> edit;
  };
  const Case cases[] = {
      {"another trigger", [](CurrentRecoveryContext& c) { c.reservedTriggerId = kOtherTrigger; }},
      {"other generations",
       [](CurrentRecoveryContext& c) {
         // Both generations move together, so the candidate stays one above the current.
         c.currentAuthorityGeneration = 3;
         c.candidateGeneration = 4;
       }},
  };
  for (const Case& c : cases) {
    World w;
    CurrentRecoveryContext context = intakeContext();
    c.edit(context);
    const Z7Level2PreparedIntakeTarget prepared = runToCompletion(w.coordinator().prepareIntakeTarget(context));
    EXPECT_NE(prepared.target.targetDeviceId(), kTargetDevice) << c.name;
    EXPECT_NE(prepared.record.candidateAuthorityOwnerKeyId(), std::optional<std::string>(kOwnerKey)) << c.name;
    EXPECT_EQ(prepared.record.triggerId(), context.reservedTriggerId) << c.name;
    EXPECT_EQ(prepared.target.candidateGeneration(), context.candidateGeneration) << c.name;
  }
}

// Edits of this installation's signing key that bind it or move it past
// generation 0, as a test key store can hold them.
struct BindingCase {
  const char* name;
  std::optional<std::string> deviceId;
  std::int64_t generation;
};
// Unbound means no device id and generation 0 together. The last two rows break just one half
// each, so a check of only the id or only the generation would let one of them through.
const BindingCase kBoundKeys[] = {
    {"bound at generation 1", kBoundDevice, 1},
    {"bound at generation 3", kBoundDevice, 3},
    {"unbound at generation 2", std::nullopt, 2},
    {"a device id at generation 0", kBoundDevice, 0},
};

void bindKey(World& w, const BindingCase& c) {
  // Edits the key that the World's constructor installed for kUser, so the process already running
  // meets the changed binding.
  DeviceSigningKeyMetadata& metadata = w.keys->keyOf(kUser)->metadata;
  metadata.deviceId = c.deviceId;
  metadata.generation = c.generation;
}

// The refusal comes before the bridge is asked, so no recipient key is requested for a target that
// cannot be used.
TEST(Z7Level2IntakeTarget, RequiresAnUnboundSigningKey) {
  for (const BindingCase& c : kBoundKeys) {
    World w;
    bindKey(w, c);
    EXPECT_EQ(failureOf(w.coordinator().prepareIntakeTarget(intakeContext())),
              configuration("Recovery requires an unbound installation signing key."))
        << c.name;
    EXPECT_TRUE(w.bridge.calls.empty()) << c.name << ": no recipient key for a bound installation";
  }
}

// The JWK stays the same and the false thumbprint is well formed, so the mismatch shows only when
// the thumbprint is computed again from the JWK.
TEST(Z7Level2IntakeTarget, RefusesARecipientKeyWhoseThumbprintIsNotItsOwn) {
  World w;
  w.bridge.key.thumbprint = kOtherThumbprint;
  EXPECT_EQ(failureOf(w.coordinator().prepareIntakeTarget(intakeContext())),
            configuration("Recovery recipient digest is inconsistent."));
  EXPECT_TRUE(w.level2Entries().empty());
}

// ---- prepareClaimTarget

TEST(Z7Level2ClaimTarget, WritesThePreparedRecordAndMakesTheTriggerActive) {
  World w;
  // Needed before a claim is prepared: the link does not say whose account it is or which
  // generations apply.
  w.answerPreflight();
  const Z7Level2RecoveryTarget target = runToCompletion(w.coordinator().prepareClaimTarget(claimRoute()));

  EXPECT_EQ(w.server.lastRequest().path(), std::string("/v1/recovery-requests/") + kTrigger + "/claim/preflight");
  // The link token travels in the request body; the path names only the trigger.
  EXPECT_EQ(writeJson(w.server.lastBody()), R"({"token":"link-token-1"})");
  EXPECT_EQ(target, Z7Level2RecoveryTarget(kTargetDevice, kInstall, 3, kSigningKey, recipientJwk()));
  EXPECT_EQ(w.stored(), Z7Level2RecoveryRecord(preparedFields()));
  EXPECT_EQ(runToCompletion(w.journal().readActiveTriggerId()), std::optional<std::string>(kTrigger));
  EXPECT_EQ(w.bridge.calls, (std::vector<RecordingRecipientBridge::Call>{{kUser, kTargetDevice, 1, kInstall}}));

  // The intake of the same account and trigger on this installation names the same target.
  const Z7Level2PreparedIntakeTarget intake = runToCompletion(w.coordinator().prepareIntakeTarget(intakeContext()));
  EXPECT_EQ(intake.target, target);
}

// A record written earlier wins over the derivation. Its ids may already be known elsewhere under
// this trigger, so preparing again must not replace them.
TEST(Z7Level2ClaimTarget, AnExistingRecordKeepsItsTargetIds) {
  World w;
  w.answerPreflight();
  Z7Level2RecoveryRecord::Fields fields = preparedFields();
  // Neither this device id nor the owner key id set next is what the hash gives, so a target that
  // names the device can only have taken it from the record.
  fields.targetDeviceId = kBoundDevice;
  fields.candidateAuthorityOwnerKeyId = kChild;
  const Z7Level2RecoveryRecord existing(fields);
  runToCompletion(w.journal().write(existing));

  const Z7Level2RecoveryTarget first = runToCompletion(w.coordinator().prepareClaimTarget(claimRoute()));
  const Z7Level2RecoveryTarget second = runToCompletion(w.coordinator().prepareClaimTarget(claimRoute()));
  EXPECT_EQ(first.targetDeviceId(), kBoundDevice);
  EXPECT_EQ(second, first);
  EXPECT_EQ(w.stored(), existing);
  // The recipient key follows the record too: it is requested for the stored device and not for
  // the derived one.
  EXPECT_EQ(w.bridge.calls.back(), (RecordingRecipientBridge::Call{kUser, kBoundDevice, 1, kInstall}));
}

// The record at hand is for kUser with generations 2 and 3. The rows answer with another user,
// with 5 and 6, and with a trigger other than the one in the link; each is refused before a
// recipient key is requested.
TEST(Z7Level2ClaimTarget, RefusesAJournalThatDoesNotMatchThePreflight) {
  struct Case {
    const char* name;
    std::string preflightUser;
    std::string preflightTrigger;
    std::int64_t preflightCurrent;
  };
  const Case cases[] = {
      {"another account", kOtherUser, kTrigger, 2},
      {"other generations", kUser, kTrigger, 5},
      {"a preflight of another trigger", kUser, kOtherTrigger, 2},
  };
  for (const Case& c : cases) {
    World w;
    const Z7Level2RecoveryRecord existing(preparedFields());
    runToCompletion(w.journal().write(existing));
    // Taken before the attempt, so the later comparison shows that the refusal left both the
    // record and the active trigger as they were.
    const auto before = w.level2Entries();
    w.answerPreflight(c.preflightUser, c.preflightTrigger, c.preflightCurrent);
    EXPECT_EQ(failureOf(w.coordinator().prepareClaimTarget(claimRoute())),
              configuration("Z7 Level 2 recovery journal does not match preflight."))
        << c.name;
    EXPECT_EQ(w.level2Entries(), before) << c.name;
    EXPECT_TRUE(w.bridge.calls.empty()) << c.name;
  }
}

// The same bindings as for the intake, but with this operation's own message. The preflight is
// answered here, so the refusal is due to the key, and no record may be left behind.
TEST(Z7Level2ClaimTarget, RequiresAnUnboundSigningKey) {
  for (const BindingCase& c : kBoundKeys) {
    World w;
    bindKey(w, c);
    w.answerPreflight();
    EXPECT_EQ(failureOf(w.coordinator().prepareClaimTarget(claimRoute())),
              configuration("Z7 Level 2 recovery requires an unbound signing key."))
        << c.name;
    EXPECT_TRUE(w.level2Entries().empty()) << c.name;
    EXPECT_TRUE(w.bridge.calls.empty()) << c.name;
  }
}

// These records agree with the preflight but not with this installation's keys. A missing signing
// key digest counts as a mismatch, not as a record still to be completed.
TEST(Z7Level2ClaimTarget, RefusesARecordBoundToOtherKeys) {
  struct Case {
    const char* name;
    std::function<void(Z7Level2RecoveryRecord::Fields&)> editRecord;
    std::optional<std::string> bridgeThumbprint;
  };
  const Case cases[] = {
      {"another install", [](auto& f) { f.targetClientInstallId = kOtherInstall; }, std::nullopt},
      {"another signing key", [](auto& f) { f.signingKeySha256 = kForeignDigest; }, std::nullopt},
      {"no signing key digest", [](auto& f) { f.signingKeySha256.reset(); }, std::nullopt},
      {"another sealing key", [](auto& f) { f.sealingKeySha256 = kForeignDigest; }, std::nullopt},
      {"a recipient key that changed", [](auto&) {}, std::string(kOtherThumbprint)},
  };
  for (const Case& c : cases) {
    World w;
    Z7Level2RecoveryRecord::Fields fields = preparedFields();
    c.editRecord(fields);
    runToCompletion(w.journal().write(Z7Level2RecoveryRecord(fields)));
    // The record stays right and the bridge's key changes. The claim then reports the changed
    // binding, whereas the intake, which has no stored record to compare with, reports an
    // inconsistent digest for the same bridge key.
    if (c.bridgeThumbprint) w.bridge.key.thumbprint = *c.bridgeThumbprint;
    const auto before = w.level2Entries();
    w.answerPreflight();
    EXPECT_EQ(failureOf(w.coordinator().prepareClaimTarget(claimRoute())),
              configuration("Z7 Level 2 recovery journal changed its target key binding."))
        << c.name;
    EXPECT_EQ(w.level2Entries(), before) << c.name;
  }
}

TEST(Z7Level2ClaimTarget, PassesTheServersRefusalThrough) {
  World w;
  Json refusal = Json::object();
  refusal["error"] = "recovery_link_invalid";
  w.server.answer("POST", std::string("/v1/recovery-requests/") + kTrigger + "/claim/preflight", 404, refusal);
  // Only the fact of a failure is checked, not its text. What matters is that a refused link
  // leaves no record and requests no recipient key.
  EXPECT_NE(failureOf(w.coordinator().prepareClaimTarget(claimRoute())), "no error");
  EXPECT_TRUE(w.level2Entries().empty());
  EXPECT_TRUE(w.bridge.calls.empty());
}

// ---- persistClaimSession

TEST(Z7Level2ClaimSession, NeedsThePreparedRecord) {
  World w;
  // The session can be pinned only onto a record, so prepareClaimTarget has to run first. Without
  // one nothing is written, the resume token included.
  EXPECT_EQ(failureOf(w.coordinator().persistClaimSession(claimSession())),
            configuration("Z7 Level 2 recovery journal is unavailable."));
  EXPECT_TRUE(w.level2Entries().empty());
}

// Each row changes one of the three values that tie an authorization to the prepared target. One
// difference is enough for a refusal.
TEST(Z7Level2ClaimSession, RefusesAnAuthorizationForAnotherTarget) {
  struct Case {
    const char* name;
    std::function<void(Z7Level2RecoveryAuthorization&)> edit;
  };
  const Case cases[] = {
      {"another candidate generation", [](auto& a) { a.candidateGeneration = 4; }},
      {"another target device", [](auto& a) { a.targetDeviceId = kBoundDevice; }},
      {"another install", [](auto& a) { a.targetClientInstallId = kOtherInstall; }},
  };
  for (const Case& c : cases) {
    World w;
    runToCompletion(w.journal().write(Z7Level2RecoveryRecord(preparedFields())));
    RecoveryClaimSession session = claimSession();
    c.edit(session.level2Recovery);
    EXPECT_EQ(failureOf(w.coordinator().persistClaimSession(session)),
              configuration("Z7 Level 2 claim authorization does not match the prepared target."))
        << c.name;
    // The record and the resume token must both be untouched; a token stored without its
    // authorization would be half a checkpoint.
    EXPECT_EQ(w.stored(), Z7Level2RecoveryRecord(preparedFields())) << c.name;
    EXPECT_EQ(runToCompletion(w.journal().readResumeToken(kTrigger)), std::nullopt) << c.name;
  }
}

TEST(Z7Level2ClaimSession, PinsTheAuthorizationOnceAndOnlyOnce) {
  World w;
  runToCompletion(w.journal().write(Z7Level2RecoveryRecord(preparedFields())));
  runToCompletion(w.coordinator().persistClaimSession(claimSession()));

  const Z7Level2RecoveryRecord claimed(claimedFields(Z7Level2RecoveryStage::claimReserved));
  EXPECT_EQ(w.stored(), claimed);
  EXPECT_EQ(runToCompletion(w.journal().readResumeToken(kTrigger)), std::optional<std::string>(kResumeToken));

  const auto pinned = w.level2Entries();
  // Accepting the identical session again lets a claim start be repeated after an interruption
  // that came once the checkpoint was already written.
  runToCompletion(w.coordinator().persistClaimSession(claimSession()));
  EXPECT_EQ(w.level2Entries(), pinned) << "the same session again changes nothing";

  // Only the resume token differs from the pinned session. That already makes it another
  // reservation, and the first token stays in place.
  const std::string refused = failureOf(w.coordinator().persistClaimSession(claimSession("resume-token-2")));
  // Searches for the message within the failure text, so the exception's type is not pinned here.
  EXPECT_NE(refused.find("Z7 Level 2 claim reservation checkpoint is immutable."), std::string::npos) << refused;
  EXPECT_EQ(w.stored(), claimed);
  EXPECT_EQ(runToCompletion(w.journal().readResumeToken(kTrigger)), std::optional<std::string>(kResumeToken));
}

// A claim start as the link screen runs it: the target, then the session.
void startClaim(World& w) {
  // Comes first because the session needs the record. On a repeated start the stored record may
  // already hold the claim, and preparing again must not lose it.
  runToCompletion(w.coordinator().prepareClaimTarget(claimRoute()));
  runToCompletion(w.coordinator().persistClaimSession(claimSession()));
}

// An uncut start first yields the list of store steps and the final entries. Then each step is cut
// once before and once after it, each time in a new World, so 3 steps would make 6 runs. After a
// restart, one more start must reach the same end.
TEST(Z7Level2ClaimSession, ACutAtAnyStoreStepIsRepairedByStartingTheClaimAgain) {
  std::vector<std::string> steps;
  std::map<std::string, std::string> finished;
  {
    World w;
    w.answerPreflight();
    startClaim(w);
    // The cut lists the steps even when it is not armed, so the loop follows the store writes as
    // they are and needs no fixed list.
    steps = w.cut.steps();
    finished = w.level2Entries();
  }
  // Stops the test here if too few steps were seen; with an empty list the loop below would check
  // nothing and still pass.
  ASSERT_GE(steps.size(), 3u) << "the record, the active trigger and the checkpoint are written";
  const Z7Level2RecoveryRecord claimed(claimedFields(Z7Level2RecoveryStage::claimReserved));
  for (std::size_t step = 0; step < steps.size(); ++step) {
    // The two sides differ in what the restart finds: a step that did not happen, or one that did
    // although the start reported a failure.
    for (auto at : {test::DurableStepCut::At::before, test::DurableStepCut::At::after}) {
      const std::string name = steps[step] + (at == test::DurableStepCut::At::before ? " (before)" : " (after)");
      World w;
      w.answerPreflight();
      w.cut.arm(step, at);
      EXPECT_NE(failureText([&] { startClaim(w); }), "no failure") << name;
      // Makes sure the failure above came from the armed cut and not from something else in the
      // start.
      EXPECT_TRUE(w.cut.fired()) << name;
      w.revive();
      EXPECT_EQ(failureText([&] { startClaim(w); }), "no failure") << name;
      // The same entries as an uncut start; a cut after the checkpoint made
      // the rerun write the checkpoint's record as the public one, which
      // reads the same.
      std::map<std::string, std::string> entries = w.level2Entries();
      const std::string recordKey = std::string(kZ7Level2RecoveryKeyPrefix) + ".record." + kTrigger;
      // Only the one known alternative text of the claimed record is accepted in place of the
      // uncut one. Another text stays as it is and fails the comparison below.
      if (entries[recordKey] == writeJson(claimed.toJson())) entries[recordKey] = finished[recordKey];
      EXPECT_EQ(entries, finished) << name << ": nothing lost, nothing left over";
      EXPECT_TRUE(runToCompletion(w.coordinator().hasResumablePreAuthRecovery())) << name;
      EXPECT_EQ(w.stored(), claimed) << name;
      EXPECT_EQ(runToCompletion(w.journal().readResumeToken(kTrigger)), std::optional<std::string>(kResumeToken))
          << name;
      EXPECT_EQ(runToCompletion(w.journal().readActiveTriggerId()), std::optional<std::string>(kTrigger)) << name;
      // The bridge outlives the restart, so its list holds the calls of both starts. All of them
      // must name the same device, even when the cut came before the record was stored.
      for (const RecordingRecipientBridge::Call& call : w.bridge.calls) {
        EXPECT_EQ(call, (RecordingRecipientBridge::Call{kUser, kTargetDevice, 1, kInstall})) << name;
      }
    }
  }
}

// ---- hasResumablePreAuthRecovery

// What a test stores for the active trigger before asking.
struct Stored {
  std::optional<Z7Level2RecoveryStage> stage = std::nullopt;  // none: no record, no active trigger
  // False leaves out all of the claim's bindings, not just the authorization id, because store()
  // then starts from the prepared fields.
  bool authorization = true;
  bool child = false;
  // Brings the token in through a real claim start, which also leaves the claim checkpoint behind.
  bool resumeToken = false;
  bool deviceRegistration = false;
  bool authBegin = false;
  bool authComplete = false;
  // Stands for the whole recovery session: store() writes the e-mail and an access token in one
  // call.
  bool email = false;
  std::optional<UtcInstant> inFlightStartedAt = std::nullopt;
};

void store(World& w, const Stored& s) {
  if (!s.stage) return;
  const auto stage = *s.stage;
  if (s.resumeToken) {
    // A reserved claim as the claim start leaves it, then moved on.
    runToCompletion(w.journal().write(Z7Level2RecoveryRecord(preparedFields())));
    runToCompletion(w.coordinator().persistClaimSession(claimSession()));
  }
  Z7Level2RecoveryRecord::Fields fields = s.authorization ? claimedFields(stage) : preparedFields();
  // Needed when the fields come from preparedFields(), which would leave the record at
  // targetPrepared.
  fields.stage = stage;
  if (s.child) fields.childAuthorizationId = kChild;
  fields.inFlightStartedAt = s.inFlightStartedAt;
  // With a resume token at claimReserved, the claim start has already written this very stage and
  // the record is left alone. The child and the in-flight start are then not stored, so a case
  // must not combine them with that.
  if (!(s.resumeToken && stage == Z7Level2RecoveryStage::claimReserved)) {
    runToCompletion(w.journal().write(Z7Level2RecoveryRecord(fields)));
  }
  using Phase = ZelvaneZ7Level2CapabilityPhase;
  if (s.deviceRegistration) {
    runToCompletion(w.journal().writePhaseCapability(Phase::deviceRegistration, kTrigger, "device-capability"));
  }
  if (s.authBegin) runToCompletion(w.journal().writePhaseCapability(Phase::authBegin, kTrigger, "begin-capability"));
  if (s.authComplete) {
    runToCompletion(w.journal().writePhaseCapability(Phase::authComplete, kTrigger, "complete-capability"));
  }
  if (s.email) runToCompletion(w.journal().writeRecoverySession("recovery-access-token", kEmail, kTrigger));
}

// A reserved claim needs the resume token or the device capability; an authorized device needs the
// device capability. authPrepared needs the begin and complete capabilities and the e-mail, and
// the two verified stages need the child, the complete capability and the e-mail. A prepared
// target, a record without authorization and a committed owner key are not resumable.
TEST(Z7Level2PreAuthResume, IsPossibleOnlyWithTheSecretsOfTheStage) {
  using S = Z7Level2RecoveryStage;
  struct Case {
    const char* name;
    Stored stored;
    bool expected;
  };
  // Most refused rows lack one required secret and hold others that do not replace it. The resume
  // token, for instance, is enough at claimReserved but no longer at deviceAuthorized.
  const Case cases[] = {
      {"nothing stored", {}, false},
      {"a prepared target", {.stage = S::targetPrepared, .authorization = false, .deviceRegistration = true}, false},
      {"no authorization id",
       {.stage = S::deviceAuthorized, .authorization = false, .deviceRegistration = true},
       false},
      {"reserved with its resume token", {.stage = S::claimReserved, .resumeToken = true}, true},
      {"reserved with a device capability", {.stage = S::claimReserved, .deviceRegistration = true}, true},
      {"reserved with neither",
       {.stage = S::claimReserved, .authBegin = true, .authComplete = true, .email = true},
       false},
      {"device authorized with its capability", {.stage = S::deviceAuthorized, .deviceRegistration = true}, true},
      {"device authorized with only its resume token", {.stage = S::deviceAuthorized, .resumeToken = true}, false},
      {"auth prepared with both capabilities and the e-mail",
       {.stage = S::authPrepared, .authBegin = true, .authComplete = true, .email = true},
       true},
      {"auth prepared without the begin capability",
       {.stage = S::authPrepared, .deviceRegistration = true, .authComplete = true, .email = true},
       false},
      {"auth prepared without the complete capability",
       {.stage = S::authPrepared, .authBegin = true, .email = true},
       false},
      {"auth prepared without the e-mail", {.stage = S::authPrepared, .authBegin = true, .authComplete = true}, false},
      {"password reset with child, e-mail and completion",
       {.stage = S::passwordResetVerified, .child = true, .authComplete = true, .email = true},
       true},
      {"auth reset with child, e-mail and completion",
       {.stage = S::authResetVerified, .child = true, .authComplete = true, .email = true},
       true},
      {"password reset without the child",
       {.stage = S::passwordResetVerified, .authComplete = true, .email = true},
       false},
      {"password reset without the e-mail",
       {.stage = S::passwordResetVerified, .child = true, .authComplete = true},
       false},
      {"auth reset without the completion capability",
       {.stage = S::authResetVerified, .child = true, .authBegin = true, .email = true},
       false},
      {"owner key committed with every secret",
       {.stage = S::ownerKeyCommitted,
        .child = true,
        .deviceRegistration = true,
        .authBegin = true,
        .authComplete = true,
        .email = true},
       false},
  };
  for (const Case& c : cases) {
    World w;
    store(w, c.stored);
    EXPECT_EQ(runToCompletion(w.coordinator().hasResumablePreAuthRecovery()), c.expected) << c.name;
  }
}

// A damaged record raises an error and does not answer false, so the caller cannot take it for an
// installation without a recovery.
TEST(Z7Level2PreAuthResume, FailsClosedOnACorruptRecord) {
  World w;
  store(w, {.stage = Z7Level2RecoveryStage::deviceAuthorized, .deviceRegistration = true});
  // Replaces only the record with cut-off JSON. The active trigger still points to it, so the
  // question has to read it.
  w.secure->entries[std::string(kZ7Level2RecoveryKeyPrefix) + ".record." + kTrigger] = "{\"stage\":";
  EXPECT_NE(failureOf(w.coordinator().hasResumablePreAuthRecovery()), "no error");
}

// ---- readLevel2CompletionInFlight

TEST(Z7Level2CompletionInFlight, AnswersForFortyEightHoursWithTheEmail) {
  using S = Z7Level2RecoveryStage;
  const UtcInstant started = at("2030-03-01T09:00:00Z");
  // The order is e-mail, trigger, user.
  const Z7Level2CompletionInFlight expected{kEmail, kTrigger, kUser};
  struct Case {
    const char* name;
    Stored stored;
    UtcInstant now;
    std::optional<Z7Level2CompletionInFlight> expected;
  };
  // The variants below each copy a base and change what their name says. No phase capability is
  // stored in any of them, so this question, unlike the resume question, does not depend on
  // capabilities.
  const Stored authPrepared{.stage = S::authPrepared, .email = true, .inFlightStartedAt = started};
  Stored noEmail = authPrepared;
  noEmail.email = false;
  Stored noStart = authPrepared;
  noStart.inFlightStartedAt.reset();
  Stored passwordReset = authPrepared;
  passwordReset.stage = S::passwordResetVerified;
  passwordReset.child = true;
  Stored authReset = passwordReset;
  authReset.stage = S::authResetVerified;
  Stored deviceAuthorized = authPrepared;
  deviceAuthorized.stage = S::deviceAuthorized;
  // Copies the password reset case with its child, e-mail and start, so the stage alone makes the
  // answer none.
  Stored committed = passwordReset;
  committed.stage = S::ownerKeyCommitted;
  // The window is open at its end: a start at 09:00 on March 1 is still answered at
  // 08:59:59.999999 on March 3 and no longer at 09:00:00.
  const Case cases[] = {
      {"at the start", authPrepared, started, expected},
      {"a microsecond before 48 hours", authPrepared, at("2030-03-03T08:59:59.999999Z"), expected},
      {"at 48 hours", authPrepared, at("2030-03-03T09:00:00Z"), std::nullopt},
      {"after 48 hours", authPrepared, at("2030-03-04T09:00:00Z"), std::nullopt},
      {"without the e-mail", noEmail, started, std::nullopt},
      {"without a start", noStart, started, std::nullopt},
      {"password reset verified", passwordReset, at("2030-03-02T09:00:00Z"), expected},
      {"auth reset verified", authReset, at("2030-03-02T09:00:00Z"), expected},
      {"device authorized", deviceAuthorized, started, std::nullopt},
      {"owner key committed", committed, started, std::nullopt},
      {"nothing stored", {}, started, std::nullopt},
  };
  for (const Case& c : cases) {
    World w;
    store(w, c.stored);
    // The clock moves only after the start time is stored, so the age is measured when the
    // question is asked.
    w.clock.set(c.now);
    EXPECT_EQ(runToCompletion(w.coordinator().readLevel2CompletionInFlight()), c.expected) << c.name;
  }
}

// In contrast to the resume question, a damaged record or an unavailable store gives no answer
// here and no error.
TEST(Z7Level2CompletionInFlight, AnswersNoneOnAnyFailure) {
  World w;
  store(w, {.stage = Z7Level2RecoveryStage::authPrepared, .email = true, .inFlightStartedAt = w.clock.now()});
  // Shows first that the stored state does give an answer, so the empty answers below come from
  // the damage and not from an incomplete setup.
  ASSERT_TRUE(runToCompletion(w.coordinator().readLevel2CompletionInFlight()).has_value());
  w.secure->entries[std::string(kZ7Level2RecoveryKeyPrefix) + ".record." + kTrigger] = "{\"stage\":";
  EXPECT_EQ(runToCompletion(w.coordinator().readLevel2CompletionInFlight()), std::nullopt);
  // The whole store now refuses access, where the step before had only one unreadable record.
  w.secure->available = false;
  EXPECT_EQ(runToCompletion(w.coordinator().readLevel2CompletionInFlight()), std::nullopt);
}

// Starting a claim and asking whether it can be resumed must neither complete an owner key nor
// wait; those belong to the drive that resumes the recovery.
TEST(Z7Level2Coordinator, UsesNoLaterStageCollaboratorYet) {
  World w;
  w.answerPreflight();
  runToCompletion(w.coordinator().prepareClaimTarget(claimRoute()));
  runToCompletion(w.coordinator().persistClaimSession(claimSession()));
  EXPECT_TRUE(runToCompletion(w.coordinator().hasResumablePreAuthRecovery()));
  EXPECT_EQ(w.ownerKeyCompletions, 0);
  EXPECT_EQ(w.delays, 0);
}

}  // namespace
}  // namespace zelvane
