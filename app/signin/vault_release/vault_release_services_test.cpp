// The marker of pending vault-release materials and the redacted debug record.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "app/api/client/zelvane_api_exception.h"
#include "app/core/async/run_to_completion.h"
#include "app/core/clock_fake.h"
#include "app/core/iso8601.h"
#include "app/core/json.h"
#include "app/platform/preferences_store_fake.h"
#include "app/signin/vault_release/vault_release_debug_error_record.h"
#include "app/signin/vault_release/zelvane_vault_release_initialization_marker_store.h"
#include "app/signin/vault_release/zelvane_vault_release_initialization_marker_store_fake.h"
#include "tests/support/warning_capture.h"

namespace zelvane {
namespace {

std::string errorText(const std::function<void()>& action) {
  try {
    action();
  } catch (const ZelvaneException& e) {
    return e.text();
  }
  return "no failure";
}

TEST(VaultReleaseInitializationMarker, StoresUnderTheTrimmedLowerCasedAddressAndFindsItInOtherCapitals) {
  InMemoryPreferencesStore preferences;
  SharedPreferencesVaultReleaseInitializationMarkerStore store(preferences);

  runToCompletion(store.markPending("  Owner@Example.COM \t"));

  EXPECT_EQ(preferences.backing()->values,
            (std::map<std::string, PreferenceValue>{
                {"zelvane.vaultReleaseInitializationPending.owner@example.com", PreferenceValue(true)}}));
  EXPECT_TRUE(runToCompletion(store.hasPending("OWNER@example.com")));
  EXPECT_FALSE(runToCompletion(store.hasPending("other@example.com")));

  // A second instance over the same store agrees: the marker keeps no state.
  SharedPreferencesVaultReleaseInitializationMarkerStore other(preferences);
  runToCompletion(other.clearPending(" owner@EXAMPLE.com"));
  EXPECT_FALSE(runToCompletion(store.hasPending("owner@example.com")));
  EXPECT_TRUE(preferences.backing()->values.empty());
}

TEST(VaultReleaseInitializationMarker, CountsOnlyTheBooleanTrue) {
  InMemoryPreferencesStore preferences;
  SharedPreferencesVaultReleaseInitializationMarkerStore store(preferences);
  const std::string key = pendingVaultReleaseInitializationKey("owner@example.com");
  for (const PreferenceValue& value :
       {PreferenceValue(std::string("true")), PreferenceValue(false), PreferenceValue(std::int64_t{1})}) {
    ASSERT_TRUE(preferences.set(key, value));
    EXPECT_FALSE(runToCompletion(store.hasPending("owner@example.com")));
  }
}

TEST(VaultReleaseInitializationMarker, BlankAddresses) {
  InMemoryPreferencesStore preferences;
  preferences.backing()->writable = false;  // a blank clear must not even try
  SharedPreferencesVaultReleaseInitializationMarkerStore store(preferences);

  EXPECT_EQ(errorText([&] { runToCompletion(store.markPending(" \t ")); }),
            "Bad state: Vault release initialization marker requires an authenticated email.");
  EXPECT_NO_THROW(runToCompletion(store.clearPending("   ")));
  EXPECT_FALSE(runToCompletion(store.hasPending("")));
}

TEST(VaultReleaseInitializationMarker, ARefusingStoreFailsTheStep) {
  auto backing = std::make_shared<InMemoryPreferencesStore::Backing>();
  backing->values["zelvane.vaultReleaseInitializationPending.owner@example.com"] = true;
  backing->writable = false;
  InMemoryPreferencesStore preferences(backing);
  SharedPreferencesVaultReleaseInitializationMarkerStore store(preferences);

  EXPECT_EQ(errorText([&] { runToCompletion(store.markPending("new@example.com")); }),
            "Bad state: Vault release initialization marker was not stored.");
  EXPECT_EQ(errorText([&] { runToCompletion(store.clearPending("owner@example.com")); }),
            "Bad state: Vault release initialization marker was not removed.");
  EXPECT_EQ(errorText([&] { runToCompletion(markVaultReleaseInitializationPending(preferences, "a@example.com")); }),
            "Bad state: Vault release initialization marker was not stored.");
  EXPECT_TRUE(runToCompletion(store.hasPending("owner@example.com")));
}

TEST(VaultReleaseInitializationMarker, TheFakeNormalisesAndRefusesAsTheStoreDoes) {
  InMemoryVaultReleaseInitializationMarkerStore fake;
  runToCompletion(fake.markPending(" A@Example.com "));
  EXPECT_TRUE(runToCompletion(fake.hasPending("a@example.COM")));
  fake.writable = false;
  EXPECT_EQ(errorText([&] { runToCompletion(fake.clearPending("a@example.com")); }),
            "Bad state: Vault release initialization marker was not removed.");
}

// --- the debug record --------------------------------------------------------

struct RedactionCase {
  const char* name;
  std::string text;
  std::size_t limit;
  std::string expected;
};

TEST(VaultReleaseDebugRecord, RedactsInOrderCollapsesWhiteSpaceAndCuts) {
  const std::string token60(60, 'a');
  const std::string token48 = std::string(24, 'b') + std::string(24, 'C');
  const std::string jwt = "eyJ" + std::string(20, 'h') + "." + std::string(20, 'p') + "." + std::string(20, 's');
  std::string words;  // 300 characters of short words, no token among them
  for (int i = 0; i < 30; ++i) {
    words += "abcdefghi ";
  }
  std::string shortWords;  // 79 characters
  for (int i = 0; i < 26; ++i) {
    shortWords += "ab ";
  }
  shortWords += "x";
  const RedactionCase cases[] = {
      {"long text without tokens", words, 240, words.substr(0, 240) + "..."},
      {"at the limit once trimmed", words.substr(0, 80), 80, words.substr(0, 79)},
      {"address holding a long token", "failed at https://api.example.com/v1/" + token60 + "?x=1 now", 240,
       "failed at [redacted-url] now"},
      {"address in capitals", "HTTP://Example.com/x", 240, "[redacted-url]"},
      {"e-mail address", "no account for owner.name+tag@mail.example.org.", 240, "no account for [redacted-email]."},
      {"bearer in any case", "header bearer abc.DEF-123_~+/= was refused", 240, "header Bearer [redacted] was refused"},
      {"z1 session token", "token z1.aGVhZA.c2ln expired", 240, "token z1.[redacted] expired"},
      {"Z1 in capitals is no session token", "Z1.short", 240, "Z1.short"},
      {"JSON web token", "jwt " + jwt + " rejected", 240, "jwt [redacted-jwt] rejected"},
      {"48-character token", "key " + token48 + " end", 240, "key [redacted-token] end"},
      {"47 characters stay", "key " + std::string(47, 'k'), 240, "key " + std::string(47, 'k')},
      {"line breaks and tabs", "  first\nsecond\t\tthird \r\n ", 240, "first second third"},
      {"cut counts characters, not bytes", shortWords + "éé", 80, shortWords + "é..."},
  };
  for (const RedactionCase& c : cases) {
    EXPECT_EQ(sanitizeVaultReleaseDebugText(c.text, c.limit), c.expected) << c.name;
  }
}

TEST(VaultReleaseDebugRecord, WritesTheRecordOnlyWhenTheFlagIsTheBooleanTrue) {
  FakeClock clock(*parseIso8601("2026-12-19T08:15:30.250Z"));
  const auto failure = std::make_exception_ptr(
      ZelvaneApiException(409, "conflict for owner@example.com with Bearer abc", "/v1/vault-release"));

  for (const std::optional<PreferenceValue>& flag :
       {std::optional<PreferenceValue>(), std::optional<PreferenceValue>(false),
        std::optional<PreferenceValue>(std::string("true"))}) {
    InMemoryPreferencesStore preferences;
    if (flag) {
      ASSERT_TRUE(preferences.set("zelvane.debug.vaultReleaseAuthErrors", *flag));
    }
    runToCompletion(maybeRecordVaultReleaseDebugError(preferences, clock, failure, "initialize"));
    EXPECT_FALSE(preferences.contains("zelvane.debug.vaultReleaseAuthErrors.last"));
  }

  InMemoryPreferencesStore preferences;
  ASSERT_TRUE(preferences.setBool("zelvane.debug.vaultReleaseAuthErrors", true));
  ASSERT_TRUE(preferences.setString("zelvane.debug.vaultReleaseAuthErrors.last", "older record"));
  runToCompletion(maybeRecordVaultReleaseDebugError(preferences, clock, failure, "rehydrate"));
  EXPECT_EQ(
      preferences.getString("zelvane.debug.vaultReleaseAuthErrors.last"),
      R"({"stage":"rehydrate","type":"ZelvaneApiException","message":"ZelvaneApiException(409) /v1/vault-release: )"
      R"(conflict for [redacted-email] with Bearer [redacted]","recorded_at_utc":"2026-12-19T08:15:30.250Z"})");
}

TEST(VaultReleaseDebugRecord, NamesTheTypeOfAnyThrownValue) {
  FakeClock clock;
  const auto json = [&](std::exception_ptr failure) {
    return parseJson(vaultReleaseDebugRecordJson(failure, "paired-device-rehydrate", clock), "record");
  };
  EXPECT_EQ(json(std::make_exception_ptr(StateError("x")))["type"], "StateError");
  EXPECT_EQ(json(std::make_exception_ptr(std::runtime_error("plain")))["message"], "plain");
  EXPECT_EQ(json(std::make_exception_ptr(42))["type"], "int");
  EXPECT_EQ(json(std::make_exception_ptr(42))["recorded_at_utc"], "1970-01-01T00:00:00.000Z");
}

TEST(VaultReleaseDebugRecord, ARefusingStoreNeverFailsTheCallerAndLogsNoMessage) {
  FakeClock clock;
  auto backing = std::make_shared<InMemoryPreferencesStore::Backing>();
  backing->values["zelvane.debug.vaultReleaseAuthErrors"] = true;
  backing->writable = false;
  InMemoryPreferencesStore preferences(backing);
  WarningCapture warnings;

  EXPECT_NO_THROW(runToCompletion(maybeRecordVaultReleaseDebugError(
      preferences, clock, std::make_exception_ptr(StateError("secret-ish detail owner@example.com")), "initialize")));

  ASSERT_EQ(warnings.warnings().size(), 1u);
  EXPECT_EQ(warnings.warnings().front().find("secret-ish"), std::string::npos);
  EXPECT_FALSE(preferences.contains("zelvane.debug.vaultReleaseAuthErrors.last"));
}

}  // namespace
}  // namespace zelvane
