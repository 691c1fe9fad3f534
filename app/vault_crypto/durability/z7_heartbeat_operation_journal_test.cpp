// The check-in journal: the stored record byte for byte, strict decoding of
// the three versions, the guarded state changes, the discard table, the
// account-closure purge, all over an in-memory secure store.
#include "app/vault_crypto/durability/z7_heartbeat_operation_journal.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "app/core/async/scheduler_fake.h"
#include "app/core/errors.h"
#include "app/core/iso8601.h"
#include "app/platform/secure_store_fake.h"
#include "app/storage/zelvane_native_authentication_lifecycle.h"
#include "app/storage/zelvane_secure_storage.h"
#include "tests/support/counting_secure_store.h"
#include "tests/support/heartbeat/z7_heartbeat_journal_fixtures.h"

namespace zelvane {
namespace {

using namespace journal_fixtures;
using S = Z7HeartbeatJournalState;
using R = Z7HeartbeatJournalDiscardReason;

// A well-formed UUID that differs from kOperation, so a refusal of it comes from the comparison
// with the stored operation and not from the format check.
constexpr char kOtherOperation[] = "5f607182-93a4-45b6-87d8-e9f0a1b2c3d4";
// A valid user id other than kOwner. It serves twice: as the owner inside a record stored under
// kOwner's key, and as an account that a purge of kOwner must leave alone.
constexpr char kOtherUser[] = "9c0d1e2f-3a4b-4c5d-8e6f-7a8b9c0d1e2f";
// The key is spelled out as a literal instead of being built with z7HeartbeatJournalStorageKey. A
// change to how the key is built then fails here; otherwise records already stored under the
// present key would no longer be found. The user id occurs twice in it.
constexpr char kStoredKey[] =
    "zelvane.user.6f1c2a34-8b7d-4e21-9c3f-0a1b2c3d4e5f.vault.z7HeartbeatJournal.v1."
    "6f1c2a34-8b7d-4e21-9c3f-0a1b2c3d4e5f";

// The version-3 record in KEY_AUTHORITY_COMMIT_SENT, written apart from the code.
const std::string kGolden =
    R"({"version":3,"owner_id":"6f1c2a34-8b7d-4e21-9c3f-0a1b2c3d4e5f","operation_id":"3a4b5c6d-7e8f-4a0b-9c)"
    R"(1d-2e3f4a5b6c7d","idempotency_key":"5c6d7e8f-9a0b-4c2d-9e3f-4a5b6c7d8e9f","expected_generation":7,"o)"
    R"(wner_release_generation":8,"frequency_days":30,"state":"KEY_AUTHORITY_COMMIT_SENT","children":[{"chi)"
    R"(ld_operation_id":"11111111-1111-4111-8111-111111111111","child_idempotency_key":"22222222-2222-4222-)"
    R"(8222-222222222222","material_id":"33333333-3333-4333-8333-333333333333","stable_pack_id":"44444444-4)"
    R"(444-4444-8444-444444444444","beneficiary_id":"55555555-5555-4555-8555-555555555555","stable_pack_roo)"
    R"(t_sha256":"AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQE","stable_pack_byte_size":4096,"pack_envelope_)"
    R"(context_sha256":"AgICAgICAgICAgICAgICAgICAgICAgICAgICAgICAgI","pack_envelope_ciphertext_base64url":")"
    R"(cGFjay1lbnZlbG9wZQ","pack_envelope_sha256":"AwMDAwMDAwMDAwMDAwMDAwMDAwMDAwMDAwMDAwMDAwM","share_b_co)"
    R"(mmitment_sha256":"BAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQ","beneficiary_key_commitment_sha256":")"
    R"(BQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQU","material_generation":2,"time_lock_round":1234567,"time)"
    R"(_lock_not_before":"2027-01-02T03:04:05.678Z","time_lock_ciphertext_base64url":"dGltZS1sb2Nr","benefi)"
    R"(ciary_pack_wrap_context_sha256":"BgYGBgYGBgYGBgYGBgYGBgYGBgYGBgYGBgYGBgYGBgY","beneficiary_pack_wrap)"
    R"(_ciphertext_base64url":"d3JhcA","packages":[{"encrypted_package_id":"66666666-6666-4666-8666-6666666)"
    R"(66666","asset_ref":"asset-1","package_key_id":"z7.kpack.v1.aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa)"
    R"(aa","ciphertext_object_sha256":"BwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwc","ciphertext_object_size)"
    R"(_bytes":1024},{"encrypted_package_id":"77777777-7777-4777-8777-777777777777","asset_ref":"message1/5)"
    R"(5555555-5555-4555-8555-555555555555/16fd2706-8baf-433b-82eb-8c7fada847da","package_key_id":"z7.kpack)"
    R"(.v1.bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb","ciphertext_object_sha256":"CAgICAgICAgICAgICAgICAg)"
    R"(ICAgICAgICAgICAgICAg","ciphertext_object_size_bytes":512}]},{"child_operation_id":"88888888-8888-488)"
    R"(8-8888-888888888888","child_idempotency_key":"99999999-9999-4999-8999-999999999999","material_id":"a)"
    R"(aaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa","stable_pack_id":"bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb","benefi)"
    R"(ciary_id":"cccccccc-cccc-4ccc-8ccc-cccccccccccc","stable_pack_root_sha256":"AgICAgICAgICAgICAgICAgIC)"
    R"(AgICAgICAgICAgICAgI","stable_pack_byte_size":4096,"pack_envelope_context_sha256":"AwMDAwMDAwMDAwMDAw)"
    R"(MDAwMDAwMDAwMDAwMDAwMDAwM","pack_envelope_ciphertext_base64url":"cGFjay1lbnZlbG9wZQ","pack_envelope_)"
    R"(sha256":"BAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQ","share_b_commitment_sha256":"BQUFBQUFBQUFBQUFB)"
    R"(QUFBQUFBQUFBQUFBQUFBQUFBQU","beneficiary_key_commitment_sha256":"BgYGBgYGBgYGBgYGBgYGBgYGBgYGBgYGBgY)"
    R"(GBgYGBgY","material_generation":2,"time_lock_round":1234567,"time_lock_not_before":"2027-01-02T03:04)"
    R"(:05.678901Z","time_lock_ciphertext_base64url":"dGltZS1sb2Nr","beneficiary_pack_wrap_context_sha256":)"
    R"("BwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwc","beneficiary_pack_wrap_ciphertext_base64url":"d3JhcA",)"
    R"("packages":[{"encrypted_package_id":"dddddddd-dddd-4ddd-8ddd-dddddddddddd","asset_ref":"asset-2","pa)"
    R"(ckage_key_id":"z7.kpack.v1.ccccccccccccccccccccccccccccccccccccccccccc","ciphertext_object_sha256":")"
    R"(AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQE","ciphertext_object_size_bytes":2048}]}],"last_progress_)"
    R"(at_epoch_ms":1766138401123,"key_authority_commit_body_base64url":"eyJraW5kIjoiY29tbWl0IiwiZ2VuZXJhdG)"
    R"(lvbiI6OH0","key_authority_commit_body_sha256":"a9f0zgJTuY5o6ZwpnxbBzvkdoB9ucbm00JMvxVb26k4"})";

// 1766138401.123456 s: the progress time in microseconds.
const UtcInstant kProgressAt = UtcInstant::fromMicroseconds(1766138401123456);

// Turns the result of an action into text so that tables can compare it: "ok" on return, the
// exception text otherwise. Only ZelvaneException is caught; any other exception type leaves the
// function and fails the test, so the expected strings also pin the exception type.
std::string failureOf(const std::function<void()>& action) {
  try {
    action();
    return "ok";
  } catch (const ZelvaneException& e) {
    return e.text();
  }
}

// The real journal and storage over a fake store. Members are declared in dependency order:
// counting refers to memory, storage to counting and lifecycle, and journal to storage. Reordering
// them would hand a constructor a reference to an object that does not exist yet, and would also
// upset destruction, which runs in reverse.
struct Stack {
  VirtualScheduler scheduler;
  InMemorySecureStore memory;
  // Sits between the storage layer and the in-memory store, so its counters see what the journal
  // does. Entries that a test places through entries() go around it and are not counted.
  test::CountingSecureStore counting{memory};
  ZelvaneNativeAuthenticationLifecycle lifecycle;
  ZelvaneSecureStorage storage{counting, lifecycle};
  SecureZ7HeartbeatOperationJournal journal{storage};

  // Drives a task on the virtual scheduler and hands back its value. A ZelvaneException from the
  // task comes out of this call, which is why tests that expect a refusal wrap it in failureOf or
  // in their own try block.
  template <typename T>
  T run(QCoro::Task<T> task) {
    return scheduler.runTaskUntilIdle(std::move(task));
  }
  // The counterpart of failureOf for tasks without a value. The task is created by the caller
  // before this try block is entered, so a check that threw while the task was being made, and not
  // while it ran, would escape instead of becoming text.
  std::string outcome(QCoro::Task<void> task) {
    try {
      scheduler.runTaskUntilIdle(std::move(task));
      return "ok";
    } catch (const ZelvaneException& e) {
      return e.text();
    }
  }
  // Gives the live map behind the fake store, not a copy. Tests use it to plant records the
  // journal did not write and to look at the raw bytes afterwards, without touching the counters.
  std::map<std::string, std::string>& entries() { return memory.backing()->entries; }
  // Parses the bytes now stored for kOwner, or answers nullopt when the key is absent. Callers
  // that dereference the result directly must know that a record exists.
  std::optional<Json> stored() {
    const auto it = entries().find(kStoredKey);
    if (it == entries().end()) return std::nullopt;
    return parseJson(it->second, "stored");
  }
};

// Parses afresh on each call, so a test may change the returned object without affecting later
// cases.
Json goldenJson() { return parseJson(kGolden, "golden"); }

// The golden record moved to another version and state, as a stored object.
Json storedRecord(int version, const std::string& state, std::int64_t progressMs = 1766138401123) {
  // The three versions differ in their key sets, and decoding refuses both missing and extra keys,
  // so changing the version number alone would not give a readable record. For example, version 2
  // in KEY_AUTHORITY_COMMIT_SENT keeps the progress time but has neither body key. The helper does
  // not check the pair itself: (3, "SAFETY_HOLD") is built as asked and is refused only on
  // decoding.
  Json json = goldenJson();
  json["version"] = version;
  json["state"] = state;
  // Version 1 has no progress key at all; even a valid number there is refused as a wrong shape.
  // The progressMs argument is therefore ignored for that version.
  if (version == 1) {
    json.erase("last_progress_at_epoch_ms");
  } else {
    json["last_progress_at_epoch_ms"] = progressMs;
  }
  // Version 3 must carry both body keys in every state, but they may hold values only in
  // KEY_AUTHORITY_COMMIT_SENT. In other states they are set to null, not erased.
  if (version == 3 && state != "KEY_AUTHORITY_COMMIT_SENT") {
    json["key_authority_commit_body_base64url"] = nullptr;
    json["key_authority_commit_body_sha256"] = nullptr;
  }
  // The older versions lack the body keys in any state, so here they are erased; a null value
  // would still count as an extra key.
  if (version != 3) {
    json.erase("key_authority_commit_body_base64url");
    json.erase("key_authority_commit_body_sha256");
  }
  return json;
}

// Encoding and decoding are both held against the handwritten text, so a matching mistake in the
// two directions cannot cancel itself out.
TEST(Z7HeartbeatOperationJournalTest, AVersionThreeRecordIsWrittenByteForByte) {
  const Z7HeartbeatJournalRecord record =
      preparedPlan().withState(S::keyAuthorityCommitSent, kProgressAt, kCommitBody, kCommitBodySha256);
  // The comparison is on text, so key names, key order, number spelling and the absence of
  // whitespace all count, not just equal values.
  EXPECT_EQ(writeJson(record.toJson()), kGolden);
  // The progress time is floored from microseconds to milliseconds.
  EXPECT_EQ(record.toJson()["last_progress_at_epoch_ms"].get<std::int64_t>(), 1766138401123);
  // Starts from the stored text instead of the fixture: decoding and encoding again must lose
  // nothing.
  const Z7HeartbeatJournalRecord read = Z7HeartbeatJournalRecord::fromJson(goldenJson());
  EXPECT_EQ(writeJson(read.toJson()), kGolden);
  // The first child's time has three fractional digits and the second has six. Both must come back
  // as they were written, so microseconds have to survive in a child's time although the progress
  // time is cut to milliseconds.
  EXPECT_EQ(formatIso8601Utc(read.children()[1].fields().timeLockNotBefore), "2027-01-02T03:04:05.678901Z");
  EXPECT_TRUE(read.isAcknowledged());
}

// immutableJson is the part that writePrepared can compare to tell whether a stored record holds
// the same plan, so what it contains decides which repeats are accepted.
TEST(Z7HeartbeatOperationJournalTest, TheImmutablePartLeavesOutStateProgressAndBody) {
  const Z7HeartbeatJournalRecord record =
      preparedPlan().withState(S::keyAuthorityCommitSent, kProgressAt, kCommitBody, kCommitBodySha256);
  Json expected = goldenJson();
  // Only these four keys are dropped. The version stays in the immutable part, which is why a
  // version 2 plan does not equal a version 3 plan with otherwise equal fields.
  for (const char* key : {"state", "last_progress_at_epoch_ms", "key_authority_commit_body_base64url",
                          "key_authority_commit_body_sha256"}) {
    expected.erase(key);
  }
  EXPECT_EQ(writeJson(record.immutableJson()), writeJson(expected));
}

// A fresh plan has no progress time; writePrepared takes one as an argument, and withState does
// too. Encoding before either has supplied it is reported as a state error, not as a format error,
// because the caller's order of steps is at fault and not the data.
TEST(Z7HeartbeatOperationJournalTest, EncodingAPlanWithoutProgressTimeIsAStateError) {
  EXPECT_EQ(failureOf([] { preparedPlan().toJson(); }), "Bad state: Z7 heartbeat journal progress time is required.");
}

TEST(Z7HeartbeatOperationJournalTest, DecodingRefusesEachMalformedRecordWithItsMessage) {
  // One change to the golden record and the text it must give. A change that leaves the record
  // valid expects "ok", which marks the accepted side of a limit.
  struct Case {
    std::string name;
    std::function<void(Json&)> change;
    std::string text;
  };
  // The longest body accepted, in characters of base64url text and not in decoded bytes. 8192 is a
  // multiple of four, so the text has no partial group at its end.
  const std::string body8192(8192, 'A');
  // 8194 leaves a remainder of 2 modulo 4, a legal ending for unpadded base64url, and the final Q
  // leaves the four unused bits zero. The text is thus canonical and only the length limit can
  // refuse it. The 8193-character case has remainder 1, which no base64 text can have, so it could
  // not prove the limit alone.
  const std::string body8194 = std::string(8193, 'A') + "Q";
  // A plain function pointer, so the [=] lambdas below copy it into the stored cases. The
  // reference it returns points into the record being changed, so assignments through it take
  // effect there.
  Json& (*child0)(Json&) = [](Json& j) -> Json& { return j["children"][0]; };
  // Reaches the first package of the first child, with the same copying behaviour as child0.
  Json& (*package0)(Json&) = [](Json& j) -> Json& { return j["children"][0]["packages"][0]; };
  // The message shows which check fired first. Key spelling tells the layers apart: an empty owner
  // gives "owner_id" from reading the JSON field, while an upper-case one gives "ownerId" from the
  // check on the value. Limits are tested from both sides, for example progress 0 and
  // 8640000000000000 are accepted while -1 and 8640000000000001 are refused.
  const std::vector<Case> cases = {
      {"golden", [](Json&) {}, "ok"},
      {"version 4", [](Json& j) { j["version"] = 4; }, "FormatException: Z7 heartbeat journal version is invalid."},
      {"version text", [](Json& j) { j["version"] = "3"; },
       "FormatException: Z7 heartbeat journal version is invalid."},
      {"no version", [](Json& j) { j.erase("version"); }, "FormatException: Z7 heartbeat journal version is invalid."},
      {"version 3.0", [](Json& j) { j["version"] = 3.0; }, "FormatException: Z7 heartbeat journal is invalid."},
      {"v3 without body keys",
       [](Json& j) {
         // Both keys go together so that the shape is the only thing wrong. With the keys present
         // and null, as in the LOCAL_PREPARED case further down, the record is accepted.
         j.erase("key_authority_commit_body_base64url");
         j.erase("key_authority_commit_body_sha256");
       },
       "FormatException: Z7 journal JSON shape is invalid."},
      {"v2 with body keys", [](Json& j) { j["version"] = 2; }, "FormatException: Z7 journal JSON shape is invalid."},
      {"v1 with progress", [](Json& j) { j = storedRecord(1, "REMOTE_PREPARED"), j["last_progress_at_epoch_ms"] = 1; },
       "FormatException: Z7 journal JSON shape is invalid."},
      {"extra key", [](Json& j) { j["extra"] = 1; }, "FormatException: Z7 journal JSON shape is invalid."},
      {"children not an array", [](Json& j) { j["children"] = Json::object(); },
       "FormatException: Z7 heartbeat journal is invalid."},
      {"blank body", [](Json& j) { j["key_authority_commit_body_base64url"] = " "; },
       "FormatException: key_authority_commit_body_base64url must be null or a non-empty string."},
      {"digest a number", [](Json& j) { j["key_authority_commit_body_sha256"] = 5; },
       "FormatException: key_authority_commit_body_sha256 must be null or a non-empty string."},
      {"progress at the end of time", [](Json& j) { j["last_progress_at_epoch_ms"] = 8640000000000000; }, "ok"},
      {"progress zero", [](Json& j) { j["last_progress_at_epoch_ms"] = 0; }, "ok"},
      {"progress past the end of time", [](Json& j) { j["last_progress_at_epoch_ms"] = 8640000000000001; },
       "FormatException: Z7 heartbeat journal progress time is invalid."},
      {"progress -1", [](Json& j) { j["last_progress_at_epoch_ms"] = -1; },
       "FormatException: Z7 heartbeat journal progress time is invalid."},
      {"progress text", [](Json& j) { j["last_progress_at_epoch_ms"] = "1"; },
       "FormatException: Z7 heartbeat journal progress time is invalid."},
      {"owner blank", [](Json& j) { j["owner_id"] = ""; }, "FormatException: owner_id must be a non-empty string."},
      {"state a number", [](Json& j) { j["state"] = 7; }, "FormatException: state must be a non-empty string."},
      {"generation text", [](Json& j) { j["expected_generation"] = "7"; },
       "FormatException: expected_generation must be an integer."},
      {"frequency fraction", [](Json& j) { j["frequency_days"] = 1.5; },
       "FormatException: frequency_days must be an integer."},
      {"unknown state", [](Json& j) { j["state"] = "DONE"; },
       "FormatException: Z7 heartbeat journal state is invalid."},
      {"owner upper case", [](Json& j) { j["owner_id"] = "6F1C2A34-8B7D-4E21-9C3F-0A1B2C3D4E5F"; },
       "FormatException: ownerId must be a canonical lowercase UUID."},
      {"operation not a UUID", [](Json& j) { j["operation_id"] = "op-1"; },
       "FormatException: operationId must be a canonical lowercase UUID."},
      {"idempotency key not a UUID", [](Json& j) { j["idempotency_key"] = "key"; },
       "FormatException: idempotencyKey must be a canonical lowercase UUID."},
      {"release generation two ahead", [](Json& j) { j["owner_release_generation"] = 9; },
       "FormatException: Z7 heartbeat journal is invalid."},
      {"expected generation 0",
       [](Json& j) {
         // Both generations move together. 0 and 1 still satisfy the rule that the release
         // generation is the expected one plus one, so the refusal can come only from the lower
         // bound on the expected generation.
         j["expected_generation"] = 0;
         j["owner_release_generation"] = 1;
       },
       "FormatException: Z7 heartbeat journal is invalid."},
      {"frequency 0", [](Json& j) { j["frequency_days"] = 0; }, "FormatException: Z7 heartbeat journal is invalid."},
      {"v3 in SAFETY_HOLD", [](Json& j) { j = storedRecord(3, "SAFETY_HOLD"); },
       "FormatException: Z7 heartbeat journal version is invalid."},
      {"v1 in PREPARE_SENT", [](Json& j) { j = storedRecord(1, "PREPARE_SENT"); },
       "FormatException: Z7 heartbeat journal version is invalid."},
      {"v1 in SAFETY_HOLD", [](Json& j) { j = storedRecord(1, "SAFETY_HOLD"); }, "ok"},
      {"v2 in KEY_AUTHORITY_COMMIT_SENT", [](Json& j) { j = storedRecord(2, "KEY_AUTHORITY_COMMIT_SENT"); }, "ok"},
      {"v3 in LOCAL_PREPARED with null body keys", [](Json& j) { j = storedRecord(3, "LOCAL_PREPARED"); }, "ok"},
      {"body without digest", [](Json& j) { j["key_authority_commit_body_sha256"] = nullptr; },
       "FormatException: Z7 heartbeat journal commit body must be complete."},
      {"body in REMOTE_PREPARED", [](Json& j) { j["state"] = "REMOTE_PREPARED"; },
       "FormatException: Z7 heartbeat journal commit body is not valid for this state."},
      {"body padded", [](Json& j) { j["key_authority_commit_body_base64url"] = "eyJhIjoxfQ=="; },
       "FormatException: Z7 heartbeat journal commit body must be canonical base64url."},
      {"body of 8192 characters", [&](Json& j) { j["key_authority_commit_body_base64url"] = body8192; }, "ok"},
      {"body of 8193 characters", [&](Json& j) { j["key_authority_commit_body_base64url"] = body8192 + "A"; },
       "FormatException: Z7 heartbeat journal commit body must be canonical base64url."},
      {"decodable body of 8194 characters", [&](Json& j) { j["key_authority_commit_body_base64url"] = body8194; },
       "FormatException: Z7 heartbeat journal commit body must be canonical base64url."},
      {"body with unused bits set", [](Json& j) { j["key_authority_commit_body_base64url"] = "eyJhIjoxfR"; },
       "FormatException: Z7 heartbeat journal commit body must be canonical base64url."},
      {"digest of 31 bytes",
       [](Json& j) { j["key_authority_commit_body_sha256"] = "AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQ"; },
       "FormatException: keyAuthorityCommitBodySha256 must encode exactly 32 bytes."},
      {"child not an object", [](Json& j) { j["children"][0] = "child"; },
       "FormatException: Z7 heartbeat journal child is invalid."},
      {"child missing a key", [=](Json& j) { child0(j).erase("material_id"); },
       "FormatException: Z7 journal JSON shape is invalid."},
      {"child packages an object", [=](Json& j) { child0(j)["packages"] = Json::object(); },
       "FormatException: Z7 heartbeat child packages are invalid."},
      {"child packages empty", [=](Json& j) { child0(j)["packages"] = Json::array(); },
       "FormatException: Z7 heartbeat child journal is invalid."},
      {"child round 0", [=](Json& j) { child0(j)["time_lock_round"] = 0; },
       "FormatException: Z7 heartbeat child journal is invalid."},
      {"child size text", [=](Json& j) { child0(j)["stable_pack_byte_size"] = "4096"; },
       "FormatException: stable_pack_byte_size must be an integer."},
      {"child not-before with an offset",
       [=](Json& j) { child0(j)["time_lock_not_before"] = "2027-01-02T04:04:05.678+01:00"; },
       "FormatException: time_lock_not_before must be UTC."},
      {"child not-before not a time", [=](Json& j) { child0(j)["time_lock_not_before"] = "tomorrow"; },
       "FormatException: time_lock_not_before must be UTC."},
      {"child material id", [=](Json& j) { child0(j)["material_id"] = "material"; },
       "FormatException: materialId must be a canonical lowercase UUID."},
      {"child root digest short", [=](Json& j) { child0(j)["stable_pack_root_sha256"] = "AQEB"; },
       "FormatException: stablePackRootSha256 must encode exactly 32 bytes."},
      {"child envelope ciphertext padded", [=](Json& j) { child0(j)["pack_envelope_ciphertext_base64url"] = "cGFj=="; },
       "FormatException: packEnvelopeCiphertextBase64Url must be canonical base64url."},
      {"child wrap ciphertext with a slash",
       [=](Json& j) { child0(j)["beneficiary_pack_wrap_ciphertext_base64url"] = "d3/h"; },
       "FormatException: beneficiaryPackWrapCiphertextBase64Url must be canonical base64url."},
      {"package not an object", [=](Json& j) { child0(j)["packages"][0] = 1; },
       "FormatException: Z7 heartbeat child package is invalid."},
      {"package extra key", [=](Json& j) { package0(j)["extra"] = 1; },
       "FormatException: Z7 journal JSON shape is invalid."},
      {"package asset ref blank", [=](Json& j) { package0(j)["asset_ref"] = " "; },
       "FormatException: asset_ref must be a non-empty string."},
      {"package key id", [=](Json& j) { package0(j)["package_key_id"] = "z7.kpack.v1.short"; },
       "FormatException: Z7 heartbeat package binding is invalid."},
      {"package size 0", [=](Json& j) { package0(j)["ciphertext_object_size_bytes"] = 0; },
       "FormatException: Z7 heartbeat package binding is invalid."},
      {"package digest", [=](Json& j) { package0(j)["ciphertext_object_sha256"] = "x"; },
       "FormatException: ciphertextObjectSha256 must encode exactly 32 bytes."},
      {"package id", [=](Json& j) { package0(j)["encrypted_package_id"] = "package"; },
       "FormatException: encryptedPackageId must be a canonical lowercase UUID."},
      {"two packages of one id",
       [=](Json& j) { child0(j)["packages"][1]["encrypted_package_id"] = package0(j)["encrypted_package_id"]; },
       "FormatException: Z7 heartbeat child packages contain duplicates."},
      {"two children of one stable pack",
       [](Json& j) { j["children"][1]["stable_pack_id"] = j["children"][0]["stable_pack_id"]; },
       "FormatException: Z7 heartbeat journal children contain duplicates."},
      {"two children of one operation",
       [](Json& j) { j["children"][1]["child_operation_id"] = j["children"][0]["child_operation_id"]; },
       "FormatException: Z7 heartbeat journal children contain duplicates."},
      {"two children of one idempotency key",
       [](Json& j) { j["children"][1]["child_idempotency_key"] = j["children"][0]["child_idempotency_key"]; },
       "FormatException: Z7 heartbeat journal children contain duplicates."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case begins from an untouched golden record, so one change cannot hide or cause the
    // result of the next.
    Json json = goldenJson();
    c.change(json);
    // The decoded record is discarded; only whether decoding succeeds, and with which message,
    // matters here.
    EXPECT_EQ(failureOf([&] { Z7HeartbeatJournalRecord::fromJson(json); }), c.text);
  }
}

// SAFETY_HOLD is readable in version 1 and refused in version 3, so code that handles decoded
// records still has to deal with it. Such a record counts as acknowledged, has no progress time
// and cannot be moved on.
TEST(Z7HeartbeatOperationJournalTest, AVersionOneSafetyHoldReadsAsAcknowledged) {
  const Z7HeartbeatJournalRecord legacy = Z7HeartbeatJournalRecord::fromJson(storedRecord(1, "SAFETY_HOLD"));
  EXPECT_TRUE(legacy.isAcknowledged());
  EXPECT_FALSE(legacy.lastProgressAt().has_value());
  // The target state is valid for current records, so it is the record's version that causes the
  // refusal. It is a state error because the record itself decoded properly.
  EXPECT_EQ(failureOf([&] { legacy.withState(S::prepareSent, kProgressAt); }),
            "Bad state: Legacy Z7 heartbeat journal records are read-only.");
  struct Case {
    int version;
    std::string state;
    bool acknowledged;
  };
  // A record counts as acknowledged from REMOTE_PREPARED onwards, whichever version it has.
  // PREPARE_SENT does not count yet, and the version 2 row shows that the answer does not depend
  // on a commit body being present.
  for (const Case& c : std::vector<Case>{{1, "LOCAL_PREPARED", false},
                                         {1, "REMOTE_PREPARED", true},
                                         {3, "LOCAL_PREPARED", false},
                                         {3, "PREPARE_SENT", false},
                                         {3, "REMOTE_PREPARED", true},
                                         {3, "KEY_AUTHORITY_COMMIT_SENT", true},
                                         {2, "KEY_AUTHORITY_COMMIT_SENT", true}}) {
    SCOPED_TRACE(std::to_string(c.version) + " " + c.state);
    EXPECT_EQ(Z7HeartbeatJournalRecord::fromJson(storedRecord(c.version, c.state)).isAcknowledged(), c.acknowledged);
  }
}

// The two calls differ only in the asset reference, so that field decides the result. Two spaces
// count as empty, while a single letter is enough.
TEST(Z7HeartbeatOperationJournalTest, PackageConstructionNamesEachField) {
  EXPECT_EQ(failureOf([] { Z7HeartbeatJournalPackage(repeatedUuid('6'), "  ", kKeyIdA, kDigest[1], 1); }),
            "FormatException: assetRef must not be empty.");
  EXPECT_EQ(failureOf([] { Z7HeartbeatJournalPackage(repeatedUuid('6'), "a", kKeyIdA, kDigest[1], 1); }), "ok");
}

// These rules hold for records built in memory as well as for decoded ones, so an invalid
// combination is stopped before anything could store it.
TEST(Z7HeartbeatOperationJournalTest, ABodyWithoutItsDigestOrInTheWrongStateIsRefusedByWithState) {
  // The digest argument is left out here. A body and its digest must be given together, even in
  // the one state that permits them.
  EXPECT_EQ(failureOf([] { preparedPlan().withState(S::keyAuthorityCommitSent, kProgressAt, kCommitBody); }),
            "FormatException: Z7 heartbeat journal commit body must be complete.");
  EXPECT_EQ(failureOf([] { preparedPlan().withState(S::remotePrepared, kProgressAt, kCommitBody, kCommitBodySha256); }),
            "FormatException: Z7 heartbeat journal commit body is not valid for this state.");
  // The fields are copied from a valid plan and only version and progress time are changed.
  // Version 1 has no place for a progress time, so the constructor refuses the pair. The same
  // fields without the time do construct, which a later test of writePrepared relies on.
  Z7HeartbeatJournalRecord::Fields v1 = preparedPlan().fields();
  v1.version = 1;
  v1.lastProgressAt = kProgressAt;
  EXPECT_EQ(failureOf([&] { Z7HeartbeatJournalRecord record(v1); }),
            "FormatException: Z7 heartbeat journal version is invalid.");
}

// ----- the secure journal -----

TEST(Z7HeartbeatOperationJournalTest, TheStoredKeyIsScopedToTheUser) {
  // Checks the key function against the literal first, then that a real write lands under the same
  // key.
  EXPECT_EQ(z7HeartbeatJournalStorageKey(kOwner), kStoredKey);
  Stack s;
  s.run(s.journal.writePrepared(preparedPlan(), kProgressAt));
  // Exactly one entry: the journal leaves no second copy or index in the store that a later
  // removal would have to know about.
  ASSERT_EQ(s.entries().size(), 1u);
  EXPECT_EQ(s.entries().begin()->first, kStoredKey);
}

// Blank content is treated like a missing record, but content that is present and cannot be
// accepted is an error. Answering none there would let a caller take a damaged pending operation
// for no operation.
TEST(Z7HeartbeatOperationJournalTest, ReadingAnswersNoneForAbsentOrBlankAndRefusesWhatDoesNotDecode) {
  struct Case {
    std::string name;
    std::optional<std::string> stored;
    std::string outcome;
  };
  // This record is well formed and would decode by itself. It is refused because its owner differs
  // from the user whose key it was found under.
  Json otherOwner = goldenJson();
  otherOwner["owner_id"] = kOtherUser;
  const std::vector<Case> cases = {
      {"absent", std::nullopt, "none"},
      {"empty", "", "none"},
      {"blank", " \n\t ", "none"},
      {"golden", kGolden, "KEY_AUTHORITY_COMMIT_SENT"},
      {"array", "[]", "Bad state: Stored Z7 heartbeat journal is invalid."},
      {"not JSON", "{", "Bad state: Stored Z7 heartbeat journal is invalid."},
      {"another owner", writeJson(otherOwner), "Bad state: Stored Z7 heartbeat journal is invalid."},
      {"release generation off", writeJson([] {
         // The golden expected generation is 7, so only 8 is a valid release generation and 10
         // fails decoding. The specific format message does not reach the caller; read replaces it
         // with one general state error, as it does for broken JSON.
         Json j = goldenJson();
         j["owner_release_generation"] = 10;
         return j;
       }()),
       "Bad state: Stored Z7 heartbeat journal is invalid."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Stack s;
    // Planted directly in the map, because the journal's own methods would not write most of these
    // values. The absent case skips this and leaves the store empty.
    if (c.stored) s.entries()[kStoredKey] = *c.stored;
    std::string outcome;
    try {
      const auto record = s.run(s.journal.read(kOwner));
      // The state's wire name stands for a record that was found, so one string column can
      // describe a record, no record and a failure.
      outcome = record ? std::string(z7HeartbeatJournalStateWireValue(record->state())) : "none";
    } catch (const ZelvaneException& e) {
      outcome = e.text();
    }
    EXPECT_EQ(outcome, c.outcome);
  }
  Stack s;
  // A malformed user id keeps its own format message and is not turned into the stored-record
  // error, since the argument is wrong and not the stored data.
  EXPECT_EQ(failureOf([&] { s.run(s.journal.read("User-1")); }),
            "FormatException: userId must be a canonical lowercase UUID.");
}

// writePrepared may be repeated with the same plan, for instance after an interrupted attempt, but
// it does not replace a pending plan with a different one.
TEST(Z7HeartbeatOperationJournalTest, WritingTheSamePlanTwiceWritesOnceAndKeepsTheFirstProgressTime) {
  Stack s;
  s.run(s.journal.writePrepared(preparedPlan(), kProgressAt));
  // Remembers the count after the first write instead of assuming a number, so the check below is
  // only about what the second call adds.
  const int writes = s.counting.writes;
  // Five seconds later, the same plan must cause no write. The stored time therefore stays
  // 1766138401123 and does not become 1766138406123.
  s.run(s.journal.writePrepared(preparedPlan(), kProgressAt + std::chrono::seconds(5)));
  EXPECT_EQ(s.counting.writes, writes);
  const Json stored = *s.stored();
  EXPECT_EQ(stored["last_progress_at_epoch_ms"].get<std::int64_t>(), 1766138401123);
  EXPECT_EQ(stored["state"], "LOCAL_PREPARED");
  EXPECT_EQ(stored["version"], 3);
  EXPECT_TRUE(stored["key_authority_commit_body_base64url"].is_null());
  // A different operation cannot take over the slot while a record is pending. The earlier record
  // has to be discarded or cleared first.
  EXPECT_EQ(s.outcome(s.journal.writePrepared(preparedPlan(kOtherOperation), kProgressAt)),
            "Bad state: Pending Z7 heartbeat journal is immutable.");
  // The same operation id with another plan is refused too.
  Z7HeartbeatJournalRecord::Fields changed = preparedPlan().fields();
  // Only the frequency differs while the operation id stays the same, so matching ids alone are
  // not enough for a repeat to be accepted.
  changed.frequencyDays = 31;
  EXPECT_EQ(s.outcome(s.journal.writePrepared(Z7HeartbeatJournalRecord(changed), kProgressAt)),
            "Bad state: Pending Z7 heartbeat journal is immutable.");
  // A pending record further on is not replaced either.
  s.run(s.journal.markPrepareSent(kProgressAt, kOperation, kOwner));
  // The call succeeds because state is not part of the compared plan, yet it must not put the
  // record back to LOCAL_PREPARED. Otherwise a repeat would erase the knowledge that the prepare
  // step had been marked as sent.
  s.run(s.journal.writePrepared(preparedPlan(), kProgressAt));
  EXPECT_EQ((*s.stored())["state"], "PREPARE_SENT");
}

// The stored plan matches the candidate in everything but its version, and the version belongs to
// the immutable part. The pending record is therefore kept and the new write is refused, not
// treated as a harmless repeat or an upgrade.
TEST(Z7HeartbeatOperationJournalTest, APendingVersionTwoPlanNeverEqualsANewCandidate) {
  Stack s;
  s.entries()[kStoredKey] = writeJson(storedRecord(2, "LOCAL_PREPARED"));
  EXPECT_EQ(s.outcome(s.journal.writePrepared(preparedPlan(), kProgressAt)),
            "Bad state: Pending Z7 heartbeat journal is immutable.");
}

TEST(Z7HeartbeatOperationJournalTest, OnlyALocallyPreparedPlanOfVersionTwoOrThreeIsANewRecord) {
  Stack s;
  // A valid record with a progress time, wrong only in being past the first state.
  const Z7HeartbeatJournalRecord sent = preparedPlan().withState(S::prepareSent, kProgressAt);
  EXPECT_EQ(s.outcome(s.journal.writePrepared(sent, kProgressAt)),
            "Bad state: New Z7 heartbeat journal must be locally prepared.");
  // Without a progress time, a version 1 plan in LOCAL_PREPARED can be constructed, so this
  // refusal comes from writePrepared and not from the constructor.
  Z7HeartbeatJournalRecord::Fields v1 = preparedPlan().fields();
  v1.version = 1;
  EXPECT_EQ(s.outcome(s.journal.writePrepared(Z7HeartbeatJournalRecord(v1), kProgressAt)),
            "Bad state: New Z7 heartbeat journal must be locally prepared.");
  // Covers both calls above: the candidate is judged before the store is read or written.
  EXPECT_EQ(s.counting.accesses(), 0);
}

// Each state change from each stored state: the outcome, and what is stored.
TEST(Z7HeartbeatOperationJournalTest, StateChangesMoveOneStepAndRepeatsFollowTheirRule) {
  // The operation applied to the stored record. otherCommit is the same call as commitSent but
  // with a different, correctly digested body, to separate a true repeat from an attempt to change
  // the body.
  enum class Op { prepareSent, remotePrepared, commitSent, otherCommit };
  struct Case {
    std::string name;
    Json stored;
    Op op;
    std::string outcome;
    // The stored state, version and progress afterwards; "" when unchanged bytes.
    std::string after;
  };
  // Differs from the stored 1766138401123 by 60000 ms, so a refreshed progress time cannot be
  // mistaken for a kept one.
  const std::int64_t later = 1766138461123;  // 60 s after the stored progress
  // Repeats are not handled alike: PREPARE_SENT again rewrites the record with the new time, while
  // REMOTE_PREPARED and KEY_AUTHORITY_COMMIT_SENT again succeed without a write. A version 2
  // commit record has no body, so supplying one now counts as changing it. A version 2 plan in
  // LOCAL_PREPARED is accepted and comes out as version 3, whereas version 1 records refuse even a
  // repeat of their own state.
  const std::vector<Case> cases = {
      {"LP -> PS", storedRecord(3, "LOCAL_PREPARED"), Op::prepareSent, "ok", "PREPARE_SENT 3 1766138461123"},
      {"PS again refreshes", storedRecord(3, "PREPARE_SENT"), Op::prepareSent, "ok", "PREPARE_SENT 3 1766138461123"},
      {"PS -> RP", storedRecord(3, "PREPARE_SENT"), Op::remotePrepared, "ok", "REMOTE_PREPARED 3 1766138461123"},
      {"RP again writes nothing", storedRecord(3, "REMOTE_PREPARED"), Op::remotePrepared, "ok", ""},
      {"RP -> KACS", storedRecord(3, "REMOTE_PREPARED"), Op::commitSent, "ok",
       "KEY_AUTHORITY_COMMIT_SENT 3 1766138461123"},
      {"KACS again, same body", storedRecord(3, "KEY_AUTHORITY_COMMIT_SENT"), Op::commitSent, "ok", ""},
      {"KACS again, other body", storedRecord(3, "KEY_AUTHORITY_COMMIT_SENT"), Op::otherCommit,
       "Bad state: Z7 heartbeat journal commit body is immutable.", ""},
      {"v2 KACS, a body now", storedRecord(2, "KEY_AUTHORITY_COMMIT_SENT"), Op::commitSent,
       "Bad state: Z7 heartbeat journal commit body is immutable.", ""},
      {"LP -> RP skips a step", storedRecord(3, "LOCAL_PREPARED"), Op::remotePrepared,
       "Bad state: Z7 heartbeat journal state transition is invalid.", ""},
      {"LP -> KACS skips", storedRecord(3, "LOCAL_PREPARED"), Op::commitSent,
       "Bad state: Z7 heartbeat journal state transition is invalid.", ""},
      {"PS -> KACS skips", storedRecord(3, "PREPARE_SENT"), Op::commitSent,
       "Bad state: Z7 heartbeat journal state transition is invalid.", ""},
      {"RP back to PS", storedRecord(3, "REMOTE_PREPARED"), Op::prepareSent,
       "Bad state: Z7 heartbeat journal state transition is invalid.", ""},
      {"KACS back to RP", storedRecord(3, "KEY_AUTHORITY_COMMIT_SENT"), Op::remotePrepared,
       "Bad state: Z7 heartbeat journal state transition is invalid.", ""},
      {"v2 LP -> PS becomes v3", storedRecord(2, "LOCAL_PREPARED"), Op::prepareSent, "ok",
       "PREPARE_SENT 3 1766138461123"},
      {"v1 LP", storedRecord(1, "LOCAL_PREPARED"), Op::prepareSent,
       "Bad state: Legacy Z7 heartbeat journal records are read-only.", ""},
      {"v1 RP", storedRecord(1, "REMOTE_PREPARED"), Op::remotePrepared,
       "Bad state: Legacy Z7 heartbeat journal records are read-only.", ""},
      {"v1 SAFETY_HOLD", storedRecord(1, "SAFETY_HOLD"), Op::commitSent,
       "Bad state: Legacy Z7 heartbeat journal records are read-only.", ""},
  };
  const std::string otherBody = "eyJhIjoxfQ";  // {"a":1}
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Stack s;
    s.entries()[kStoredKey] = writeJson(c.stored);
    const UtcInstant at = UtcInstant::fromMilliseconds(later);
    // This lambda is not a coroutine: it uses plain return and passes on the journal's own task.
    // Written with co_return, it would keep its captures in a temporary closure that is gone once
    // the call expression ends, while the task is only driven further down.
    QCoro::Task<void> task = [&]() -> QCoro::Task<void> {
      switch (c.op) {
        case Op::prepareSent:
          return s.journal.markPrepareSent(at, kOperation, kOwner);
        case Op::remotePrepared:
          return s.journal.markRemotePrepared(at, kOperation, kOwner);
        case Op::commitSent:
          return s.journal.markKeyAuthorityCommitSent(at, kCommitBody, kCommitBodySha256, kOperation, kOwner);
        // Leaves the switch, so the call with the other body is the one made after it.
        case Op::otherCommit:
          break;
      }
      // {"a":1} with its real digest, computed apart from this code.
      return s.journal.markKeyAuthorityCommitSent(at, otherBody, "AVq9f1zFei3ZS3WQ8ErYCEJzkF7jPsXOvq5iJ2qX-GI",
                                                  kOperation, kOwner);
    }();
    EXPECT_EQ(s.outcome(std::move(task)), c.outcome);
    // An empty expectation covers both refusals and silent repeats. The write count is checked as
    // well as the bytes, because rewriting identical bytes would otherwise go unnoticed.
    if (c.after.empty()) {
      EXPECT_EQ(s.counting.writes, 0);
      EXPECT_EQ(s.entries()[kStoredKey], writeJson(c.stored));
    } else {
      const Json stored = *s.stored();
      EXPECT_EQ(stored["state"].get<std::string>() + " " + std::to_string(stored["version"].get<int>()) + " " +
                    std::to_string(stored["last_progress_at_epoch_ms"].get<std::int64_t>()),
                c.after);
      // Copies of both records, reduced to the plan. A state change may alter the bookkeeping keys
      // but must carry the children, ids, generations and frequency over unchanged.
      Json plan = stored;
      Json expectedPlan = c.stored;
      // The loop goes over pointers so that the erasures reach the two copies themselves; a braced
      // list of the objects would hold further, read-only copies.
      for (Json* j : {&plan, &expectedPlan}) {
        // The version is dropped here too, unlike in immutableJson, because the version 2 row is
        // stored again as version 3. Erasing a key that an older version lacks has no effect.
        for (const char* key : {"version", "state", "last_progress_at_epoch_ms", "key_authority_commit_body_base64url",
                                "key_authority_commit_body_sha256"}) {
          j->erase(key);
        }
      }
      EXPECT_EQ(writeJson(plan), writeJson(expectedPlan));
      // The body and digest must appear together with the commit state. In the other states the
      // keys must exist with null values, also for the record that began as version 2 without
      // them.
      if (stored["state"] == "KEY_AUTHORITY_COMMIT_SENT") {
        EXPECT_EQ(stored["key_authority_commit_body_base64url"], kCommitBody);
        EXPECT_EQ(stored["key_authority_commit_body_sha256"], kCommitBodySha256);
      } else {
        EXPECT_TRUE(stored["key_authority_commit_body_base64url"].is_null());
        EXPECT_TRUE(stored["key_authority_commit_body_sha256"].is_null());
      }
    }
  }
}

TEST(Z7HeartbeatOperationJournalTest, AStateChangeNeedsTheStoredOperation) {
  Stack s;
  const UtcInstant at = kProgressAt;
  // With nothing stored, a state change gives the same answer as with another operation's record:
  // there is no matching operation to move on.
  EXPECT_EQ(s.outcome(s.journal.markPrepareSent(at, kOperation, kOwner)),
            "Bad state: Z7 heartbeat journal operation does not match.");
  s.entries()[kStoredKey] = writeJson(storedRecord(3, "LOCAL_PREPARED"));
  // The record is in the right state for this step, so only the operation id can cause the
  // refusal.
  EXPECT_EQ(s.outcome(s.journal.markPrepareSent(at, kOtherOperation, kOwner)),
            "Bad state: Z7 heartbeat journal operation does not match.");
  // Malformed ids are reported as format errors and not as a mismatch, although a mismatch would
  // also be true of them.
  EXPECT_EQ(s.outcome(s.journal.markPrepareSent(at, "op", kOwner)),
            "FormatException: operationId must be a canonical lowercase UUID.");
  EXPECT_EQ(s.outcome(s.journal.markRemotePrepared(at, kOperation, "user")),
            "FormatException: userId must be a canonical lowercase UUID.");
}

// Checking first means that a wrong body cannot reach the record and that the caller learns of it
// even when nothing is stored: the store is empty here, yet the message concerns the body and not
// a missing operation.
TEST(Z7HeartbeatOperationJournalTest, ACommitBodyIsCheckedAgainstItsDigestBeforeTheStoreIsTouched) {
  struct Case {
    std::string body;
    std::string digest;
    std::string outcome;
  };
  // The first row has a valid body and a well-formed digest that do not belong together, so the
  // digest must really be computed from the body. The other rows fail on form: padding, an empty
  // body, and a digest of the wrong length.
  const std::vector<Case> cases = {
      {kCommitBody, kDigest[1], "FormatException: Z7 heartbeat journal commit body does not match its digest."},
      {"eyJhIjoxfQ==", kCommitBodySha256,
       "FormatException: Z7 heartbeat journal commit body must be canonical base64url."},
      {"", kCommitBodySha256, "FormatException: Z7 heartbeat journal commit body must be canonical base64url."},
      {kCommitBody, "abc", "FormatException: keyAuthorityCommitBodySha256 must encode exactly 32 bytes."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body + " " + c.digest);
    Stack s;
    EXPECT_EQ(s.outcome(s.journal.markKeyAuthorityCommitSent(kProgressAt, c.body, c.digest, kOperation, kOwner)),
              c.outcome);
    // Counts reads as well as writes, so even looking up the pending record before these checks
    // would fail the test.
    EXPECT_EQ(s.counting.accesses(), 0);
  }
}

// Every reason against every state a record can be read in.
TEST(Z7HeartbeatOperationJournalTest, DiscardFollowsTheReasonTable) {
  // A discard reason, its name for the trace, and the stored records it may remove. What is not
  // listed must be refused, so widening a rule in the journal also fails here.
  struct Reason {
    R reason;
    std::string name;
    // The allowed "<version> <state>" entries.
    std::set<std::string> allowed;
  };
  // Shared by the four reasons at the end of the table. Of the records tried below, only version 3
  // in LOCAL_PREPARED is absent: that one is removed with neverSent instead. Version 1 in
  // LOCAL_PREPARED is included, so the version matters and not just the state name.
  const std::set<std::string> serverStates = {"1 LOCAL_PREPARED", "1 REMOTE_PREPARED", "1 SAFETY_HOLD",
                                              "3 PREPARE_SENT",   "3 REMOTE_PREPARED", "3 KEY_AUTHORITY_COMMIT_SENT"};
  const std::vector<Reason> reasons = {
      {R::neverSent, "neverSent", {"3 LOCAL_PREPARED"}},
      {R::definitiveRejection, "definitiveRejection", {"3 PREPARE_SENT"}},
      {R::holdConfirmed, "holdConfirmed", {"3 PREPARE_SENT", "3 REMOTE_PREPARED"}},
      {R::keyAuthorityCommitRecovered, "keyAuthorityCommitRecovered", {"3 KEY_AUTHORITY_COMMIT_SENT"}},
      {R::notVisibleToSession, "notVisibleToSession", serverStates},
      {R::serverOpen, "serverOpen", serverStates},
      {R::serverTerminal, "serverTerminal", serverStates},
      {R::committedElsewhere, "committedElsewhere", serverStates},
  };
  // Seven stored records against eight reasons give 56 combinations. SAFETY_HOLD appears only with
  // version 1 because a version 3 record in that state does not decode.
  const std::vector<std::pair<int, std::string>> states = {
      {1, "LOCAL_PREPARED"},           {1, "REMOTE_PREPARED"}, {1, "SAFETY_HOLD"},
      {3, "LOCAL_PREPARED"},           {3, "PREPARE_SENT"},    {3, "REMOTE_PREPARED"},
      {3, "KEY_AUTHORITY_COMMIT_SENT"}};
  for (const Reason& r : reasons) {
    for (const auto& [version, state] : states) {
      // Builds the same text form as the allowed sets, for example "3 PREPARE_SENT", so the lookup
      // is a plain string match.
      const std::string entry = std::to_string(version) + " " + state;
      SCOPED_TRACE(r.name + " on " + entry);
      Stack s;
      s.entries()[kStoredKey] = writeJson(storedRecord(version, state));
      const bool allowed = r.allowed.count(entry) > 0;
      EXPECT_EQ(s.outcome(s.journal.discard(kOperation, r.reason, kOwner)),
                allowed ? "ok" : "Bad state: Z7 heartbeat journal cannot be discarded for this reason.");
      // Checks the store as well as the answer: a refused discard must leave the record in place,
      // and an accepted one must really remove it.
      EXPECT_EQ(s.entries().count(kStoredKey), allowed ? 0u : 1u);
    }
  }
}

TEST(Z7HeartbeatOperationJournalTest, DiscardChecksTheOperationAndThatTheEntryIsGone) {
  Stack s;
  // Discard needs a record to act on. With an empty store it fails as a mismatch, whereas clear
  // succeeds in the same situation.
  EXPECT_EQ(s.outcome(s.journal.discard(kOperation, R::serverOpen, kOwner)),
            "Bad state: Z7 heartbeat journal operation does not match.");
  // PREPARE_SENT with serverOpen is an allowed pair, so the failures that follow come from the
  // operation id and then from the lost removal, not from the reason table.
  s.entries()[kStoredKey] = writeJson(storedRecord(3, "PREPARE_SENT"));
  EXPECT_EQ(s.outcome(s.journal.discard(kOtherOperation, R::serverOpen, kOwner)),
            "Bad state: Z7 heartbeat journal operation does not match.");
  // Makes the counting store ignore removals. The discard must notice that the entry is still
  // there and fail, because a caller told "ok" would go on while the old record still blocked the
  // next plan.
  s.counting.dropRemovals = true;
  EXPECT_EQ(s.outcome(s.journal.discard(kOperation, R::serverOpen, kOwner)),
            "Bad state: Z7 heartbeat journal discard did not complete.");
}

// Unlike discard, clear takes no reason and accepts these records whatever their state, including
// a version 1 hold. The operation id is its remaining guard.
TEST(Z7HeartbeatOperationJournalTest, ClearRemovesTheFinishedRecordOfAnyState) {
  Stack s;
  // Clearing with nothing stored succeeds, so a caller may repeat it. The count below shows that
  // no removal is even attempted.
  EXPECT_EQ(s.outcome(s.journal.clear(kOperation, kOwner)), "ok");
  EXPECT_EQ(s.counting.removes, 0);
  // One Stack serves all three rounds. That works because each round ends with the entry gone and
  // the next one plants its own.
  for (const auto& [version, state] : std::vector<std::pair<int, std::string>>{
           {1, "SAFETY_HOLD"}, {3, "LOCAL_PREPARED"}, {3, "KEY_AUTHORITY_COMMIT_SENT"}}) {
    SCOPED_TRACE(state);
    s.entries()[kStoredKey] = writeJson(storedRecord(version, state));
    EXPECT_EQ(s.outcome(s.journal.clear(kOtherOperation, kOwner)),
              "Bad state: Z7 heartbeat journal operation does not match.");
    // The refused call must not have removed anything; otherwise the successful clear below would
    // prove nothing, since clearing an empty store also succeeds.
    EXPECT_EQ(s.entries().count(kStoredKey), 1u);
    EXPECT_EQ(s.outcome(s.journal.clear(kOperation, kOwner)), "ok");
    EXPECT_EQ(s.entries().count(kStoredKey), 0u);
  }
}

// The purge does more than delete: it puts a lasting fence on the account, so work still under way
// cannot bring the record back after the account's state was removed.
TEST(Z7HeartbeatOperationJournalTest, AfterAPurgeReadsAnswerNoneAndEveryWriteIsRefused) {
  Stack s;
  s.run(s.journal.writePrepared(preparedPlan(), kProgressAt));
  s.run(s.journal.purgeZ7HeartbeatJournalForAccount(kOwner));
  EXPECT_EQ(s.entries().count(kStoredKey), 0u);
  // Reading stays permitted and answers none, so readers need no special handling for a purged
  // account.
  EXPECT_FALSE(s.run(s.journal.read(kOwner)).has_value());
  const std::string purged = "Bad state: Z7 account-local state has been purged.";
  // The store is empty here, so without the fence this write would succeed.
  EXPECT_EQ(s.outcome(s.journal.writePrepared(preparedPlan(), kProgressAt)), purged);
  EXPECT_EQ(s.outcome(s.journal.markPrepareSent(kProgressAt, kOperation, kOwner)), purged);
  EXPECT_EQ(s.outcome(s.journal.markRemotePrepared(kProgressAt, kOperation, kOwner)), purged);
  EXPECT_EQ(
      s.outcome(s.journal.markKeyAuthorityCommitSent(kProgressAt, kCommitBody, kCommitBodySha256, kOperation, kOwner)),
      purged);
  // Discard and clear are refused as well, although there is nothing left to remove. Clear in
  // particular would answer "ok" on an empty store if the fence were not checked first.
  EXPECT_EQ(s.outcome(s.journal.discard(kOperation, R::serverOpen, kOwner)), purged);
  EXPECT_EQ(s.outcome(s.journal.clear(kOperation, kOwner)), purged);
  // A record that appears after the purge (another context) is deleted by the next read.
  s.entries()[kStoredKey] = kGolden;
  // The planted record is valid and belongs to kOwner, so only the fence can explain the answer
  // none. The line after it shows that the read also removed the entry and did not merely hide it.
  EXPECT_FALSE(s.run(s.journal.read(kOwner)).has_value());
  EXPECT_EQ(s.entries().count(kStoredKey), 0u);
  // The purge runs again on a fenced account.
  EXPECT_EQ(s.outcome(s.journal.purgeZ7HeartbeatJournalForAccount(kOwner)), "ok");
  // Another user is untouched by the fence.
  EXPECT_EQ(s.run(s.journal.read(kOtherUser)), std::nullopt);
}

// A removal that does not take effect must be reported, both by the purge itself and by a later
// read of the fenced account.
TEST(Z7HeartbeatOperationJournalTest, APurgeOrFencedReadWhoseEntrySurvivesFails) {
  Stack s;
  s.entries()[kStoredKey] = kGolden;
  s.counting.dropRemovals = true;
  EXPECT_EQ(s.outcome(s.journal.purgeZ7HeartbeatJournalForAccount(kOwner)),
            "Bad state: Z7 heartbeat journal purge did not complete.");
  // The stored record is still the valid golden one, yet read does not return it. So the fence
  // holds even though the purge failed, and the read tries the removal again and reports that it
  // did not succeed.
  EXPECT_EQ(failureOf([&] { s.run(s.journal.read(kOwner)); }),
            "Bad state: Z7 heartbeat journal purge did not complete.");
}

// Runs the steps in their required order: writePrepared, markPrepareSent, markRemotePrepared,
// markKeyAuthorityCommitSent, then clear. Leaving one out would make the next mark fail as an
// invalid transition.
TEST(Z7HeartbeatOperationJournalTest, AWholeCheckInLeavesNoRecord) {
  Stack s;
  s.run(s.journal.writePrepared(preparedPlan(), kProgressAt));
  s.run(s.journal.markPrepareSent(kProgressAt, kOperation, kOwner));
  s.run(s.journal.markRemotePrepared(kProgressAt, kOperation, kOwner));
  s.run(s.journal.markKeyAuthorityCommitSent(kProgressAt, kCommitBody, kCommitBodySha256, kOperation, kOwner));
  // The journal's own path must arrive at exactly the handwritten bytes. This works because the
  // same kProgressAt is passed at each step, so the stored time is the golden one.
  EXPECT_EQ(s.entries()[kStoredKey], kGolden);
  const auto record = s.run(s.journal.read(kOwner));
  // An ASSERT and not an EXPECT, because the next line dereferences the record.
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->keyAuthorityCommitBodyBase64Url(), kCommitBody);
  s.run(s.journal.clear(kOperation, kOwner));
  EXPECT_TRUE(s.entries().empty());
}

TEST(Z7HeartbeatOperationJournalTest, ARunThatNeverReachedTheServerDiscardsOnlyItsOwnUnacknowledgedRecord) {
  // A stored record, the operation id the caller claims, and whether the record may be gone
  // afterwards. No expected message is listed because the helper is meant to finish without an
  // error in each of these cases.
  struct Case {
    std::string name;
    std::optional<Json> stored;
    std::string operationId;
    bool removed;
  };
  // A frequency of 0 does not decode, so the journal's read fails on this record. The helper must
  // absorb that failure and leave the record as it is.
  Json invalid = goldenJson();
  invalid["frequency_days"] = 0;
  // Records in LOCAL_PREPARED and PREPARE_SENT go, from version 2 on; acknowledged ones stay, as
  // do version 1 records. PREPARE_SENT is removed here although discard refuses the reason
  // neverSent for it, so the helper cannot be a plain call to discard with that one reason.
  const std::vector<Case> cases = {
      {"locally prepared", storedRecord(3, "LOCAL_PREPARED"), kOperation, true},
      {"prepare sent", storedRecord(3, "PREPARE_SENT"), kOperation, true},
      {"version 2, prepare sent", storedRecord(2, "PREPARE_SENT"), kOperation, true},
      {"remote prepared", storedRecord(3, "REMOTE_PREPARED"), kOperation, false},
      {"commit sent", storedRecord(3, "KEY_AUTHORITY_COMMIT_SENT"), kOperation, false},
      {"version 1, locally prepared", storedRecord(1, "LOCAL_PREPARED"), kOperation, false},
      {"another operation", storedRecord(3, "LOCAL_PREPARED"), kOtherOperation, false},
      {"an invalid record", invalid, kOperation, false},
      {"no record", std::nullopt, kOperation, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Held by a shared_ptr because the helper takes shared ownership of the journal, which refers
    // to other members of the same Stack.
    auto s = std::make_shared<Stack>();
    if (c.stored) s->entries()[kStoredKey] = writeJson(*c.stored);
    // The aliasing constructor: the pointer leads to the journal but shares ownership of the whole
    // Stack. The storage beneath the journal thus lives as long as any copy the task may hold, and
    // the journal is not deleted separately.
    std::shared_ptr<Z7HeartbeatOperationJournal> journal(s, &s->journal);
    // Called through run and not outcome, so an exception from the helper would fail the test in
    // the cases where nothing is removed as well.
    s->run(discardZ7HeartbeatJournalNeverSent(journal, c.operationId, kOwner));
    // The condition groups as (stored and not removed): one entry is expected only if a record was
    // planted and should stay. The case without a record expects zero, although its removed flag
    // is false.
    EXPECT_EQ(s->entries().count(kStoredKey), c.stored && !c.removed ? 1u : 0u);
  }
}

}  // namespace
}  // namespace zelvane
