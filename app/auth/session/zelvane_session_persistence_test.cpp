/*
 * Runs the persistence routines and the record store over in-memory stores and compares the exact
 * entries left behind. Fixture wires the objects together and opens the backing maps, so a test
 * can plant values as another process would and then read the result without going through the
 * code under test. The cases cover record text, key scoping, the order of steps when a preference
 * write fails, which account a clear touches, and which members decide that a record belongs to a
 * session.
 */
#include "app/auth/session/zelvane_session_persistence.h"

#include <gtest/gtest.h>

#include <functional>

#include "app/auth/zelvane_device_session_configuration_exception.h"
#include "app/core/async/run_to_completion.h"
#include "app/core/errors.h"
#include "app/core/iso8601.h"
#include "app/platform/preferences_store_fake.h"
#include "app/platform/secure_store_fake.h"

namespace zelvane {
namespace {

constexpr std::string_view kUserA = "11111111-1111-4111-8111-111111111111";
constexpr std::string_view kUserB = "44444444-4444-4444-8444-444444444444";
const std::vector<std::string> kRawKeys = {"zelvane.session.userId", "zelvane.session.email",
                                           "zelvane.session.deviceId", "zelvane.session.token",
                                           "zelvane.session.expiresAt"};

// The parse result is dereferenced unchecked, so pass only well-formed literals.
UtcInstant at(std::string_view text) { return *parseIso8601(text); }

// Apart from the user and the token the values are fixed, so calling it twice with the same
// arguments gives the same record text. The tests rely on this to rebuild the text they expect.
ZelvaneRuntimeSession sessionOf(std::string_view userId, std::string token = "z1.aGVhZA.c2ln") {
  return ZelvaneRuntimeSession(std::string(userId), "22222222-2222-4222-8222-222222222222",
                               "33333333-3333-4333-8333-333333333333", 1, "zelvane-api", std::move(token),
                               at("2030-01-01T10:00:00.100Z"), at("2030-01-01T10:00:00.900123Z"));
}

// The order of the members matters: storage is built on secureStore and lifecycle, records on
// storage, and persistence keeps references to records and preferences.
struct Fixture {
  InMemorySecureStore secureStore;
  ZelvaneNativeAuthenticationLifecycle lifecycle;
  ZelvaneSecureStorage storage{secureStore, lifecycle};
  SecureZelvaneSessionRecordStore records{storage};
  InMemoryPreferencesStore preferences;
  ZelvaneSessionPersistence persistence{records, preferences};

  std::map<std::string, std::string>& secureEntries() { return secureStore.backing()->entries; }
  // This is the backing map, not the view the store has loaded. After planting values here, call
  // reload() before code that does not reload by itself.
  std::map<std::string, PreferenceValue>& stored() { return preferences.backing()->values; }
  // Seeds the stored preferences as another process would have written them.
  void seed(const std::string& key, PreferenceValue value) { stored()[key] = std::move(value); }
  // Plants ten entries, five plain and five for the user. The prefix "zelvane" is cut from the
  // key, so "zelvane.session.token" becomes "zelvane.user.<id>.session.token".
  void seedRawBearerKeys(std::string_view userId) {
    for (const std::string& key : kRawKeys) {
      seed(key, std::string("raw-unscoped"));
      seed("zelvane.user." + std::string(userId) + key.substr(std::string("zelvane").size()),
           std::string("raw-scoped"));
    }
  }
};

// Returns the text of a ZelvaneException, or "no error" when nothing was raised, so both outcomes
// can be compared as strings. An exception of another type passes through and fails the test.
std::string errorText(const std::function<void()>& action) {
  try {
    action();
  } catch (const ZelvaneException& error) {
    return error.text();
  }
  return "no error";
}

TEST(ZelvaneSessionPersistence, RecordTextTrimsTheEmailAndStoresBlankAsNull) {
  const std::vector<std::pair<std::optional<std::string_view>, std::string>> cases = {
      {std::nullopt, "null"}, {"   ", "null"}, {"", "null"}, {"  owner@example.com \t", R"("owner@example.com")"}};
  // The comparison is on the whole text, so a change in member order or in the fraction digits of
  // an instant fails too. The prefix stops just before the e-mail value; the loop adds that value
  // and the closing brace.
  const std::string prefix =
      R"({"user_id":"11111111-1111-4111-8111-111111111111","session_id":"22222222-2222-4222-8222-222222222222",)"
      R"("device_id":"33333333-3333-4333-8333-333333333333","device_generation":1,"audience":"zelvane-api",)"
      R"("session_token":"z1.aGVhZA.c2ln","expires_at":"2030-01-01T10:00:00.100Z",)"
      R"("lease_expires_at":"2030-01-01T10:00:00.900123Z","version":2,"email":)";
  for (const auto& [email, expected] : cases) {
    EXPECT_EQ(ZelvaneSessionPersistence::recordText(sessionOf(kUserA), email), prefix + expected + "}");
  }
}

TEST(ZelvaneSessionPersistence, ScopedPreferenceKeys) {
  EXPECT_EQ(ZelvaneSessionPersistence::scopedPreferenceKey(std::nullopt, "zelvane.session.vaultUnlockRequired"),
            "zelvane.session.vaultUnlockRequired");
  // An id of white space alone counts as absent and yields the plain key.
  EXPECT_EQ(ZelvaneSessionPersistence::scopedPreferenceKey(" \t", "zelvane.session.vaultUnlockRequired"),
            "zelvane.session.vaultUnlockRequired");
  EXPECT_EQ(ZelvaneSessionPersistence::scopedPreferenceKey(" u-1 ", "zelvane.session.localClosure.v1"),
            "zelvane.user.u-1.session.localClosure.v1");
  // Trimming does not remove the inner space, so the id reaches the storage key builder, which
  // rejects it.
  EXPECT_EQ(errorText([] { ZelvaneSessionPersistence::scopedPreferenceKey("bad id", "zelvane.session.token"); }),
            "Invalid argument(s) (userId): User-scoped storage keys require a stable user id.");
}

TEST(ZelvaneSessionPersistence, PersistWritesTheRecordNamesTheUserActiveAndRemovesRawBearerKeys) {
  Fixture f;
  f.seedRawBearerKeys(kUserA);
  f.seedRawBearerKeys(kUserB);
  // persistRuntimeSession does not reload, unlike the clearing routine, so the planted keys must
  // be loaded first.
  f.preferences.reload();
  // Without a given e-mail the remembered one is used, and its surrounding spaces are trimmed
  // before it is stored.
  runToCompletion(f.persistence.persistRuntimeSession(sessionOf(kUserA), std::nullopt, " remembered@example.com "));
  EXPECT_EQ(f.secureEntries().at("zelvane.user.11111111-1111-4111-8111-111111111111.session.record.v2"),
            ZelvaneSessionPersistence::recordText(sessionOf(kUserA), "remembered@example.com"));
  EXPECT_EQ(f.stored().at("zelvane.session.activeUserId"), PreferenceValue(std::string(kUserA)));
  for (const std::string& key : kRawKeys) {
    EXPECT_EQ(f.stored().count(key), 0u) << key;
    // Seven is the length of "zelvane", which turns the plain key into the tail of the per-user
    // key.
    EXPECT_EQ(f.stored().count("zelvane.user." + std::string(kUserA) + key.substr(7)), 0u) << key;
    // Another account's raw keys are removed when that account persists or is cleared.
    EXPECT_EQ(f.stored().count("zelvane.user." + std::string(kUserB) + key.substr(7)), 1u) << key;
  }

  // The second persist overwrites the record under the same key, and this time the given e-mail
  // wins over the remembered one.
  runToCompletion(
      f.persistence.persistRuntimeSession(sessionOf(kUserA), "given@example.com", "remembered@example.com"));
  EXPECT_EQ(f.secureEntries().at("zelvane.user.11111111-1111-4111-8111-111111111111.session.record.v2"),
            ZelvaneSessionPersistence::recordText(sessionOf(kUserA), "given@example.com"));
}

TEST(ZelvaneSessionPersistence, PreferenceFailuresRaiseTheSafeFormError) {
  const std::string expected = "Bad state: Device session preferences are unavailable.";
  {
    Fixture f;
    // Only the preferences refuse writes; the secure store still accepts the record. The persist
    // therefore gets past its first step and raises when it names the active account.
    f.preferences.backing()->writable = false;
    EXPECT_EQ(errorText([&] {
                runToCompletion(f.persistence.persistRuntimeSession(sessionOf(kUserA), std::nullopt, std::nullopt));
              }),
              expected);
    // The record step ran and is not undone here; the caller's transaction rolls it back.
    EXPECT_EQ(f.secureEntries().size(), 1u);
  }
  {
    Fixture f;
    f.seed("zelvane.session.activeUserId", std::string(kUserA));
    f.preferences.reload();
    f.preferences.backing()->writable = false;
    // The failing store is now reached by three routes: a clear, the raw key removal and a plain
    // set. The active account planted above must survive them.
    EXPECT_EQ(errorText([&] { runToCompletion(f.persistence.clearPersistedRuntimeSession(std::nullopt)); }), expected);
    EXPECT_EQ(errorText([&] { ZelvaneSessionPersistence::removeRawBearerPreferences(f.preferences, kUserA); }),
              expected);
    EXPECT_EQ(errorText([&] {
                // The value differs from the stored id, so a write that slipped through would show
                // in the check below.
                ZelvaneSessionPersistence::setPreference(f.preferences, "zelvane.session.activeUserId", true);
              }),
              expected);
    EXPECT_EQ(f.stored().at("zelvane.session.activeUserId"), PreferenceValue(std::string(kUserA)));
  }
}

TEST(ZelvaneSessionPersistence, ClearWithoutUserIdAndNoActiveUserRemovesOnlyUnscopedKeys) {
  Fixture f;
  f.seedRawBearerKeys(kUserA);
  f.seed("zelvane.user.11111111-1111-4111-8111-111111111111.session.vaultUnlockRequired", true);
  f.secureEntries()["zelvane.user.11111111-1111-4111-8111-111111111111.session.record.v2"] = "record";
  // With no id given and none active there is no target, so the record and the per-user keys stay
  // although they exist. The active-user key is absent as well, and removing an absent key must
  // not count as a failure.
  runToCompletion(f.persistence.clearPersistedRuntimeSession(std::nullopt));
  for (const std::string& key : kRawKeys) {
    EXPECT_EQ(f.stored().count(key), 0u) << key;
    EXPECT_EQ(f.stored().count("zelvane.user." + std::string(kUserA) + key.substr(7)), 1u) << key;
  }
  EXPECT_EQ(f.stored().count("zelvane.user.11111111-1111-4111-8111-111111111111.session.vaultUnlockRequired"), 1u);
  EXPECT_EQ(f.secureEntries().size(), 1u);
}

TEST(ZelvaneSessionPersistence, ClearWithoutUserIdClearsTheActiveUserItReloaded) {
  Fixture f;
  runToCompletion(f.persistence.persistRuntimeSession(sessionOf(kUserA), std::nullopt, std::nullopt));
  // Written by another process after this store last read the file.
  f.seed("zelvane.user.11111111-1111-4111-8111-111111111111.session.vaultUnlockRequired", true);
  f.seed("zelvane.user.11111111-1111-4111-8111-111111111111.session.localClosure.v1", true);
  // These keys are planted after the persist, so the clear has to cope with values its store has
  // not yet read.
  f.seedRawBearerKeys(kUserA);
  // The target comes from the active-user key that the persist wrote.
  runToCompletion(f.persistence.clearPersistedRuntimeSession(std::nullopt));
  EXPECT_TRUE(f.secureEntries().empty());
  // An empty map proves that the active-user key, both gate keys and the ten raw bearer keys are
  // gone.
  EXPECT_TRUE(f.stored().empty());
}

TEST(ZelvaneSessionPersistence, ClearingAnotherUserLeavesTheActiveUser) {
  Fixture f;
  runToCompletion(f.persistence.persistRuntimeSession(sessionOf(kUserB), std::nullopt, std::nullopt));
  // The account persisted last is the active one, so A is active while B's record remains stored.
  runToCompletion(f.persistence.persistRuntimeSession(sessionOf(kUserA), std::nullopt, std::nullopt));
  f.seed("zelvane.user.44444444-4444-4444-8444-444444444444.session.vaultUnlockRequired", true);
  f.seed("zelvane.user.44444444-4444-4444-8444-444444444444.session.localClosure.v1", true);
  f.seed("zelvane.user.11111111-1111-4111-8111-111111111111.session.vaultUnlockRequired", true);
  // The padded id is trimmed to B. B is not the active account, so its record and gate keys go
  // while the active-user key stays.
  runToCompletion(f.persistence.clearPersistedRuntimeSession(" 44444444-4444-4444-8444-444444444444 "));
  EXPECT_EQ(f.secureEntries().count("zelvane.user.44444444-4444-4444-8444-444444444444.session.record.v2"), 0u);
  EXPECT_EQ(f.secureEntries().count("zelvane.user.11111111-1111-4111-8111-111111111111.session.record.v2"), 1u);
  // Comparing the whole map also shows that none of B's keys are left and that A's gate is still
  // set.
  EXPECT_EQ(f.stored(), (std::map<std::string, PreferenceValue>{
                            {"zelvane.session.activeUserId", std::string(kUserA)},
                            {"zelvane.user.11111111-1111-4111-8111-111111111111.session.vaultUnlockRequired", true}}));

  // Now the given id equals the active one, so the active-user key is removed along with A's
  // record and gate.
  runToCompletion(f.persistence.clearPersistedRuntimeSession(std::string(kUserA)));
  EXPECT_TRUE(f.secureEntries().empty());
  EXPECT_TRUE(f.stored().empty());
}

TEST(ZelvaneSessionPersistence, RecordMatchesFamily) {
  const ZelvaneRuntimeSession session = sessionOf(kUserA);
  // The record goes through text and back, as one read from storage would.
  const Json record = parseJson(ZelvaneSessionPersistence::recordText(session, "a@example.com"), "record");
  EXPECT_TRUE(ZelvaneSessionPersistence::recordMatchesFamily(record, session));
  // A new token and a new lease end, as after a rotation, still leave the record in the same
  // family.
  Json otherToken = record;
  otherToken["session_token"] = "z1.bmV3.c2ln";
  otherToken["lease_expires_at"] = "2031-01-01T00:00:00Z";
  EXPECT_TRUE(ZelvaneSessionPersistence::recordMatchesFamily(otherToken, session));
  // Each entry alters one member of a matching record, so a wrong answer points at the check for
  // that member. kUserB serves here only as a string that differs from the expected id.
  const std::vector<std::pair<const char*, std::function<void(Json&)>>> mismatches = {
      {"version 1", [](Json& r) { r["version"] = 1; }},
      {"version as text", [](Json& r) { r["version"] = "2"; }},
      {"no version", [](Json& r) { r.erase("version"); }},
      {"other user", [](Json& r) { r["user_id"] = std::string(kUserB); }},
      {"other family", [](Json& r) { r["session_id"] = std::string(kUserB); }},
      {"other device", [](Json& r) { r["device_id"] = std::string(kUserB); }},
      {"other generation", [](Json& r) { r["device_generation"] = 2; }},
      {"generation as text", [](Json& r) { r["device_generation"] = "1"; }},
      {"other audience", [](Json& r) { r["audience"] = "zelvane-admin"; }},
  };
  for (const auto& [name, change] : mismatches) {
    // A fresh copy for each case keeps an earlier change from causing the later mismatch.
    Json changed = record;
    change(changed);
    EXPECT_FALSE(ZelvaneSessionPersistence::recordMatchesFamily(changed, session)) << name;
  }
  // A value that is not an object is turned away before its members are looked up.
  EXPECT_FALSE(ZelvaneSessionPersistence::recordMatchesFamily(Json::array(), session));
}

TEST(SecureZelvaneSessionRecordStore, ReadsWritesAndDeletesUnderThePerUserKey) {
  Fixture f;
  // Reading an account that has no record answers with an empty optional and does not raise.
  EXPECT_EQ(runToCompletion(f.records.read(std::string(kUserA))), std::nullopt);
  // The padded id ends up under the same key as the trimmed one, and the store takes text that is
  // not a session record.
  runToCompletion(f.records.write(" 11111111-1111-4111-8111-111111111111 ", "not checked here"));
  EXPECT_EQ(f.secureEntries(),
            (std::map<std::string, std::string>{
                {"zelvane.user.11111111-1111-4111-8111-111111111111.session.record.v2", "not checked here"}}));
  EXPECT_EQ(runToCompletion(f.records.read(std::string(kUserA))), "not checked here");
  runToCompletion(f.records.remove(std::string(kUserA)));
  EXPECT_TRUE(f.secureEntries().empty());
  // An id that cannot form a key raises instead of reading as absent.
  EXPECT_EQ(errorText([&] { runToCompletion(f.records.read("bad id")); }),
            "Invalid argument(s) (userId): User-scoped storage keys require a stable user id.");
}

}  // namespace
}  // namespace zelvane
