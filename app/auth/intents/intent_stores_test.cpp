// The KYC idempotency store, the profile-update intent store and the
// onboarding restart intent: read-back confirmation, refusals, account
// clean-up and the 900-second window.
#include <gtest/gtest.h>

#include "app/auth/intents/kyc_intent_idempotency_store.h"
#include "app/auth/intents/profile_update_intent_state_store.h"
#include "app/auth/intents/z7_onboarding_restart_intent.h"
#include "app/core/async/run_to_completion.h"
#include "app/core/clock_fake.h"
#include "app/core/iso8601.h"
#include "app/platform/preferences_store_fake.h"

namespace zelvane {
namespace {

// The key and version are canonical lowercase UUIDs because the stores refuse other forms. The
// user id becomes part of the preference keys below.
constexpr const char* kUser = "0b1c2d3e-4f50-4a6b-8c7d-8e9fa0b1c2d3";
constexpr const char* kKey = "11111111-2222-4333-8444-555555555555";
constexpr const char* kVersion = "66666666-7777-4888-9999-aaaaaaaaaaaa";
// The storage keys are spelled out here instead of being asked from the stores, so a change to the
// persisted layout, which would orphan saved values, fails these tests. The purpose appears in
// lower case.
const std::string kKycKey = std::string("zelvane.user.") + kUser + ".kycIntentIdempotency.v1.onboarding";
const std::string kProfileKey = std::string("zelvane.user.") + kUser + ".kycIntentIdempotency.v1.profile_update_state";

// Returns an empty text when the action does not throw, so a refusal that fails to happen shows up
// as a mismatch with the expected message. Exceptions of other types are not caught and fail the
// test through the framework.
std::string textOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const ZelvaneException& error) {
    return error.text();
  }
  return "";
}

// The fraction .123 makes the round trip sensitive to a loss of milliseconds.
ProfileUpdateIntentState someState() {
  return ProfileUpdateIntentState{kKey, kVersion, *parseIso8601("2024-05-01T10:00:00.123Z")};
}

// The purpose is written as " onboarding ", read as "ONBOARDING" and cleared as "Onboarding". All
// three must reach the same stored key, which pins both the trimming and the case folding.
TEST(KycIntentIdempotencyStoreTest, WritesReadsAndClearsWithReadBack) {
  InMemoryPreferencesStore preferences;
  SharedPreferencesKycIntentIdempotencyStore store(preferences);
  runToCompletion(store.write(kUser, " onboarding ", kKey));
  EXPECT_EQ(preferences.getString(kKycKey), kKey);
  EXPECT_EQ(runToCompletion(store.read(kUser, "ONBOARDING")), kKey);
  runToCompletion(store.clear(kUser, "Onboarding"));
  EXPECT_FALSE(preferences.contains(kKycKey));
  EXPECT_EQ(runToCompletion(store.read(kUser, "ONBOARDING")), std::nullopt);
}

TEST(KycIntentIdempotencyStoreTest, RefusesBeforeStoring) {
  InMemoryPreferencesStore preferences;
  SharedPreferencesKycIntentIdempotencyStore store(preferences);
  // Each entry breaks one rule: an uppercase final 'A' in the key, a purpose starting with a
  // digit, a purpose with a hyphen, a purpose of 65 characters ('A' plus 64 'B'), and a user id
  // with a space and '!'.
  const std::pair<std::function<void()>, std::string> cases[] = {
      {[&] { runToCompletion(store.write(kUser, "ONBOARDING", "11111111-2222-4333-8444-55555555555A")); },
       "FormatException: idempotencyKey must be a canonical lowercase UUID."},
      {[&] { runToCompletion(store.write(kUser, "1ONBOARDING", kKey)); },
       "Invalid argument(s) (purpose): KYC intent purpose must be stable metadata."},
      {[&] { runToCompletion(store.write(kUser, "ON-BOARDING", kKey)); },
       "Invalid argument(s) (purpose): KYC intent purpose must be stable metadata."},
      {[&] { runToCompletion(store.write(kUser, "A" + std::string(64, 'B'), kKey)); },
       "Invalid argument(s) (purpose): KYC intent purpose must be stable metadata."},
      {[&] { runToCompletion(store.write("bad user!", "ONBOARDING", kKey)); },
       "Invalid argument(s) (userId): User-scoped storage keys require a stable user id."},
  };
  for (const auto& [action, text] : cases) EXPECT_EQ(textOf(action), text);
  // None of the refused writes may leave a value behind, so validation has to come before the
  // store is touched.
  EXPECT_TRUE(preferences.keysWithPrefix("").empty());
  // Plants a bad value directly, past the store's own check on write. Reading must validate as
  // well, and its message names the persisted key instead of the argument.
  preferences.setString(kKycKey, "not-a-uuid");
  EXPECT_EQ(textOf([&] { runToCompletion(store.read(kUser, "ONBOARDING")); }),
            "FormatException: persistedKycIntentIdempotencyKey must be a canonical lowercase UUID.");
}

TEST(KycIntentIdempotencyStoreTest, ClearForUserRemovesEveryKeyOfTheAccountOnly) {
  InMemoryPreferencesStore preferences;
  SharedPreferencesKycIntentIdempotencyStore kyc(preferences);
  SharedPreferencesProfileUpdateIntentStateStore profile(preferences);
  runToCompletion(kyc.write(kUser, "ONBOARDING", kKey));
  runToCompletion(kyc.write(kUser, "LEVEL2", kKey));
  runToCompletion(profile.write(someState(), kUser));
  // Same purpose but another user, so only the user part of the key can save this entry from the
  // clean-up.
  const std::string other = "zelvane.user.other-user.kycIntentIdempotency.v1.onboarding";
  preferences.setString(other, kKey);
  // Called on the KYC store alone, yet the profile-update state must go too: its key lies under
  // the same per-user "kycIntentIdempotency.v1." prefix.
  runToCompletion(kyc.clearForUser(kUser));
  EXPECT_EQ(preferences.keysWithPrefix(""), std::vector<std::string>{other});
}

TEST(IntentStoresTest, AStoreThatRefusesWritesGivesEachNotPersistedMessage) {
  // The backing is shared with the preferences object, so the test can switch off writing after
  // the stores have been built.
  auto backing = std::make_shared<InMemoryPreferencesStore::Backing>();
  InMemoryPreferencesStore preferences(backing);
  SharedPreferencesKycIntentIdempotencyStore kyc(preferences);
  SharedPreferencesProfileUpdateIntentStateStore profile(preferences);
  // Both values are stored while writing still works. Without them the clear calls below would
  // have nothing to remove and could not show a failed removal.
  runToCompletion(kyc.write(kUser, "ONBOARDING", kKey));
  runToCompletion(profile.write(someState(), kUser));
  backing->writable = false;
  const std::pair<std::function<void()>, std::string> cases[] = {
      {[&] { runToCompletion(kyc.write(kUser, "LEVEL2", kKey)); },
       "Bad state: KYC intent idempotency key was not persisted."},
      {[&] { runToCompletion(kyc.clear(kUser, "ONBOARDING")); },
       "Bad state: KYC intent idempotency key was not cleared."},
      {[&] { runToCompletion(kyc.clearForUser(kUser)); },
       "Bad state: KYC intent idempotency account cleanup could not be verified."},
      {[&] { runToCompletion(profile.write(someState(), kUser)); },
       "Bad state: Profile update intent state was not persisted."},
      {[&] { runToCompletion(profile.clear(kUser)); }, "Bad state: Profile update intent state was not cleared."},
  };
  for (const auto& [action, text] : cases) EXPECT_EQ(textOf(action), text);
  // The failed clears must leave the earlier values in place, which shows that the exceptions
  // report the real state of the storage.
  EXPECT_TRUE(preferences.contains(kKycKey));
  EXPECT_TRUE(preferences.contains(kProfileKey));
}

TEST(ProfileUpdateIntentStateStoreTest, WritesExactJsonAndReadsItBackInUtc) {
  InMemoryPreferencesStore preferences;
  SharedPreferencesProfileUpdateIntentStateStore store(preferences);
  runToCompletion(store.write(someState(), kUser));
  // The comparison is on the exact text, so member names, their order and the "Z" suffix are all
  // part of the persisted format.
  EXPECT_EQ(preferences.getString(kProfileKey),
            std::string(R"({"idempotency_key":")") + kKey + R"(","baseline_version_id":")" + kVersion +
                R"(","baseline_archive_reconciled_at":"2024-05-01T10:00:00.123Z"})");
  EXPECT_EQ(runToCompletion(store.read(kUser)), someState());

  // 12:00 at +02:00 is 10:00 UTC, so this text must read back equal to the state written above,
  // although its offset differs.
  preferences.setString(kProfileKey, std::string(R"({"idempotency_key":")") + kKey + R"(","baseline_version_id":")" +
                                         kVersion +
                                         R"(","baseline_archive_reconciled_at":"2024-05-01T12:00:00.123+02:00"})");
  EXPECT_EQ(runToCompletion(store.read(kUser)), someState());

  // The flag proves that clear runs the callback it was given, here one that lets the removal go
  // ahead.
  bool checked = false;
  runToCompletion(store.clear(kUser, [&checked] { checked = true; }));
  EXPECT_TRUE(checked);
  EXPECT_EQ(runToCompletion(store.read(kUser)), std::nullopt);

  // A session that is no longer current stops the removal.
  runToCompletion(store.write(someState(), kUser));
  // The callback throws, its exception reaches the caller and the key is still there afterwards.
  // That holds only if the callback runs before the removal.
  EXPECT_EQ(textOf([&] { runToCompletion(store.clear(kUser, [] { throw StateError("session changed"); })); }),
            "Bad state: session changed");
  EXPECT_TRUE(preferences.contains(kProfileKey));
}

TEST(ProfileUpdateIntentStateStoreTest, RefusesBadStatesAndStoredTexts) {
  InMemoryPreferencesStore preferences;
  SharedPreferencesProfileUpdateIntentStateStore store(preferences);
  ProfileUpdateIntentState bad = someState();
  // Only the version is damaged; the other fields stay valid, so the message must name that one.
  bad.baselineVersionId = "nope";
  EXPECT_EQ(textOf([&] { runToCompletion(store.write(bad, kUser)); }),
            "FormatException: baselineVersionId must be a canonical lowercase UUID.");
  EXPECT_FALSE(preferences.contains(kProfileKey));

  const std::string time = R"("baseline_archive_reconciled_at":"2024-05-01T10:00:00Z")";
  // The rows also fix the order of the checks. The row with time "soon" has bad ids as well, yet
  // the time is reported, so it is parsed before the ids are validated. In the next row both ids
  // are bad and the idempotency key is named first.
  const std::pair<std::string, std::string> stored[] = {
      {"{", "FormatException: Persisted profile update intent state is invalid."},
      {"[1]", "FormatException: Persisted profile update intent state must be an object."},
      {R"({"idempotency_key":"a","baseline_version_id":1,)" + time + "}",
       "FormatException: Persisted profile update intent state is incomplete."},
      {R"({"idempotency_key":"a","baseline_version_id":"b","baseline_archive_reconciled_at":"soon"})",
       "FormatException: Persisted profile update baseline time is invalid."},
      {R"({"idempotency_key":"a","baseline_version_id":"b",)" + time + "}",
       "FormatException: persistedProfileUpdateIdempotencyKey must be a canonical lowercase UUID."},
      {std::string(R"({"idempotency_key":")") + kKey + R"(","baseline_version_id":"B",)" + time + "}",
       "FormatException: persistedProfileUpdateBaselineVersionId must be a canonical lowercase UUID."},
  };
  for (const auto& [text, failure] : stored) {
    // The rows share one assertion, so the trace adds the stored text to a failure and tells which
    // row it was.
    SCOPED_TRACE(text);
    preferences.setString(kProfileKey, text);
    EXPECT_EQ(textOf([&] { runToCompletion(store.read(kUser)); }), failure);
  }
}

TEST(Z7OnboardingRestartIntentTest, HoldsUnder900Seconds) {
  FakeClock clock(UtcInstant::fromSeconds(1'700'000'000));
  Z7OnboardingRestartIntent intent(clock);
  // A blank user id is refused, and the check that follows makes sure the failed call armed
  // nothing.
  EXPECT_EQ(textOf([&] { intent.arm("  "); }), "Invalid argument(s) (userId): must not be empty");
  EXPECT_FALSE(intent.isArmedFor(kUser));

  // Armed with surrounding spaces but queried without them, so the id is trimmed when arming.
  intent.arm(std::string(" ") + kUser + " ");
  clock.advance(std::chrono::seconds(899));
  // Asking for a different user gives false without disarming: the next line still finds the
  // intent for the right one.
  EXPECT_FALSE(intent.isArmedFor("another-user"));
  EXPECT_TRUE(intent.isArmedFor(kUser));
  // This brings the elapsed time to exactly 900 seconds, which is already outside the window; 899
  // was still inside.
  clock.advance(std::chrono::seconds(1));
  EXPECT_FALSE(intent.isArmedFor(kUser));
  // Back at 899 seconds the age alone would pass again, so a false result here shows that the
  // intent itself is gone.
  clock.advance(-std::chrono::seconds(1));
  EXPECT_FALSE(intent.isArmedFor(kUser));  // cleared at the lapsed check

  intent.arm(kUser);
  // 899.999999 seconds, one microsecond short of the limit, must still count. An age cut or
  // rounded up to whole seconds would hide an error at this edge.
  clock.advance(std::chrono::seconds(899) + std::chrono::microseconds(999'999));
  EXPECT_TRUE(intent.isArmedFor(kUser));
  // Checking with isArmedFor leaves the intent in place, whereas consume uses it up: the first
  // call returns true and the second false.
  EXPECT_TRUE(intent.consume(kUser));
  EXPECT_FALSE(intent.consume(kUser));

  intent.arm(kUser);
  // Moving the clock back makes the age negative, which counts as not armed instead of as very
  // fresh.
  clock.advance(-std::chrono::seconds(1));
  EXPECT_FALSE(intent.isArmedFor(kUser));  // armed in the clock's future
  // The clock is at the arming time again, an age of zero, yet the answer stays false: the check
  // made in the past has dropped the intent for good.
  clock.advance(std::chrono::seconds(1));
  EXPECT_FALSE(intent.isArmedFor(kUser));

  intent.arm(kUser);
  // Clearing takes no user id and disarms at once, with no time passing, so the consume that
  // follows finds nothing.
  intent.clear();
  EXPECT_FALSE(intent.consume(kUser));
  EXPECT_EQ(Z7OnboardingAbandonmentUnavailableException().text(),
            "Z7OnboardingAbandonmentUnavailableException: the onboarding cannot be abandoned.");
}

}  // namespace
}  // namespace zelvane
