// The marker of pending vault-release materials and the redacted debug record.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>
#include <regex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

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

// Turns the outcome of an action into text that a test can compare. Only a ZelvaneException is
// caught, so an exception of another type leaves the helper and fails the test instead of passing
// for an expected refusal. An action that completes yields "no failure", which equals none of the
// expected messages.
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

  // The blanks and the tab around the address and its capitals are deliberate: the key expected
  // below holds none of them.
  runToCompletion(store.markPending("  Owner@Example.COM \t"));

  // Comparing the whole map, not one key, also shows that no second entry was written, for example
  // under the untrimmed address.
  EXPECT_EQ(preferences.backing()->values,
            (std::map<std::string, PreferenceValue>{
                {"zelvane.vaultReleaseInitializationPending.owner@example.com", PreferenceValue(true)}}));
  EXPECT_TRUE(runToCompletion(store.hasPending("OWNER@example.com")));
  EXPECT_FALSE(runToCompletion(store.hasPending("other@example.com")));

  // A second instance over the same store agrees: the marker keeps no state.
  SharedPreferencesVaultReleaseInitializationMarkerStore other(preferences);
  // The clearing address differs from the stored one in blanks and capitals, so removal has to
  // normalise as marking does, or the entry would stay.
  runToCompletion(other.clearPending(" owner@EXAMPLE.com"));
  EXPECT_FALSE(runToCompletion(store.hasPending("owner@example.com")));
  // Clearing must remove the entry. Writing false in its place would satisfy hasPending too, but
  // would leave the address behind in the preferences.
  EXPECT_TRUE(preferences.backing()->values.empty());
}

TEST(VaultReleaseInitializationMarker, CountsOnlyTheBooleanTrue) {
  InMemoryPreferencesStore preferences;
  SharedPreferencesVaultReleaseInitializationMarkerStore store(preferences);
  // The key comes from the same function the store's header offers, so the odd values land where
  // hasPending looks. Under a wrong key each expectation would hold for the trivial reason that
  // nothing was found.
  const std::string key = pendingVaultReleaseInitializationKey("owner@example.com");
  for (const PreferenceValue& value :
       {PreferenceValue(std::string("true")), PreferenceValue(false), PreferenceValue(std::int64_t{1})}) {
    // Each value replaces the previous one under the same key. The write is asserted because a
    // refused one would leave an absent marker, which also reads as not pending.
    ASSERT_TRUE(preferences.set(key, value));
    EXPECT_FALSE(runToCompletion(store.hasPending("owner@example.com")));
  }
}

TEST(VaultReleaseInitializationMarker, BlankAddresses) {
  InMemoryPreferencesStore preferences;
  preferences.backing()->writable = false;  // a blank clear must not even try
  SharedPreferencesVaultReleaseInitializationMarkerStore store(preferences);

  // The store refuses writes here, so the message tells which check came first: the complaint
  // about the email, not "was not stored", shows that the blank address is rejected before a write
  // is tried.
  EXPECT_EQ(errorText([&] { runToCompletion(store.markPending(" \t ")); }),
            "Bad state: Vault release initialization marker requires an authenticated email.");
  // Clearing a blank address is a silent no-op, unlike marking one. With writes refused, an
  // attempted removal would surface as "was not removed".
  EXPECT_NO_THROW(runToCompletion(store.clearPending("   ")));
  EXPECT_FALSE(runToCompletion(store.hasPending("")));
}

TEST(VaultReleaseInitializationMarker, ARefusingStoreFailsTheStep) {
  // The backing is shared with the preferences object, so the test can seed an entry directly and
  // switch writing off before the store exists.
  auto backing = std::make_shared<InMemoryPreferencesStore::Backing>();
  backing->values["zelvane.vaultReleaseInitializationPending.owner@example.com"] = true;
  backing->writable = false;
  InMemoryPreferencesStore preferences(backing);
  SharedPreferencesVaultReleaseInitializationMarkerStore store(preferences);

  EXPECT_EQ(errorText([&] { runToCompletion(store.markPending("new@example.com")); }),
            "Bad state: Vault release initialization marker was not stored.");
  // The address must be one that has an entry, because only then is there something whose removal
  // can be refused.
  EXPECT_EQ(errorText([&] { runToCompletion(store.clearPending("owner@example.com")); }),
            "Bad state: Vault release initialization marker was not removed.");
  // The free function has to report a refused write with the same text as the store's own method.
  EXPECT_EQ(errorText([&] { runToCompletion(markVaultReleaseInitializationPending(preferences, "a@example.com")); }),
            "Bad state: Vault release initialization marker was not stored.");
  // A refused removal leaves the marker in place, so the setup still counts as pending afterwards.
  EXPECT_TRUE(runToCompletion(store.hasPending("owner@example.com")));
}

// Tests that use the fake rely on it behaving like the real store, so normalisation and the
// refusal text are pinned here for both.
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
  // Printed when a case fails, since the texts themselves can be too long to tell the cases apart.
  const char* name;
  std::string text;
  // Counted in characters, not bytes; the "..." that marks a cut comes on top of it.
  std::size_t limit;
  std::string expected;
};

TEST(VaultReleaseDebugRecord, RedactsInOrderCollapsesWhiteSpaceAndCuts) {
  // Long enough to match the 48-character token rule by itself, so the address case shows that the
  // address is replaced first and takes the token with it.
  const std::string token60(60, 'a');
  // Exactly 48 characters in mixed case, the shortest run that is replaced; the case with 47
  // characters guards the other side of the threshold.
  const std::string token48 = std::string(24, 'b') + std::string(24, 'C');
  // Each part has the minimum of 20 characters, counted after "eyJ" in the first one. No part
  // reaches 48, so the long-token rule could not hide a failure of the JSON web token rule.
  const std::string jwt = "eyJ" + std::string(20, 'h') + "." + std::string(20, 'p') + "." + std::string(20, 's');
  std::string words;  // 300 characters of short words, no token among them
  for (int i = 0; i < 30; ++i) {
    words += "abcdefghi ";
  }
  // Built as 26 × 3 + 1 = 79 characters, so that the first "é" appended to it is character 80 and
  // the second is one too many for a limit of 80.
  std::string shortWords;  // 79 characters
  for (int i = 0; i < 26; ++i) {
    shortWords += "ab ";
  }
  shortWords += "x";
  // Trimming comes before the cut. The first 80 characters of the words end in a blank, so 79
  // remain and no "..." follows. In the 240-character case the blank at the cut is kept, because
  // nothing is trimmed afterwards.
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
  // EXPECT rather than ASSERT lets the remaining cases run after a mismatch.
  for (const RedactionCase& c : cases) {
    EXPECT_EQ(sanitizeVaultReleaseDebugText(c.text, c.limit), c.expected) << c.name;
  }
}

// The redaction rules as regular expressions, kept here as the reference the
// hand-written rules must match on every text under the limit (short texts
// only: the library's matcher recurses once per character, so a text longer
// than a few kilobytes is refused before any match).
constexpr std::size_t kReferenceTextBound = 4096;

// Applies the rules one after another, then trims and cuts, to give the answer the hand-written
// code is compared with. It throws on a text over the bound instead of risking the matcher's
// recursion.
std::string sanitizedByRegularExpressions(const std::string& text, std::size_t limit) {
  if (text.size() > kReferenceTextBound) throw std::length_error("reference redaction takes short texts only");
  using std::regex;
  // The order is part of the rules. Addresses go first, since they may contain an e-mail address
  // or a token. JSON web tokens go before long tokens, which would otherwise replace their long
  // parts one by one. White space is collapsed last. The list is static so that the patterns are
  // compiled once for the thousands of comparisons.
  static const std::vector<std::pair<regex, std::string>> rules = {
      {regex(R"(https?://\S+)", regex::ECMAScript | regex::icase), "[redacted-url]"},
      {regex(R"([A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\.[A-Za-z]{2,})"), "[redacted-email]"},
      {regex(R"(\bBearer\s+[A-Za-z0-9._~+/=-]+)", regex::ECMAScript | regex::icase), "Bearer [redacted]"},
      {regex(R"(\bz1\.[A-Za-z0-9._~+/=-]+)"), "z1.[redacted]"},
      {regex(R"(\beyJ[A-Za-z0-9_-]{20,}\.[A-Za-z0-9_-]{20,}\.[A-Za-z0-9_-]{20,}\b)"), "[redacted-jwt]"},
      {regex(R"(\b[A-Za-z0-9_-]{48,}\b)"), "[redacted-token]"},
      {regex(R"(\s+)"), " "},
  };
  std::string result = text;
  for (const auto& [pattern, replacement] : rules) {
    // Each rule reads what the earlier ones left, so a placeholder must not itself match a later
    // rule; the words inside the brackets are far shorter than 48 characters.
    result = std::regex_replace(result, pattern, replacement);
  }
  // After the white-space rule only plain blanks are left, so looking for ' ' is enough. A text
  // that is empty or all blank has no first position and becomes the empty string.
  const std::size_t first = result.find_first_not_of(' ');
  result = first == std::string::npos ? std::string() : result.substr(first, result.find_last_not_of(' ') - first + 1);
  std::size_t characters = 0;
  for (std::size_t at = 0; at < result.size(); ++at) {
    // Bytes of the form 10xxxxxx continue a UTF-8 character and are not counted, so a cut falls
    // only where a character starts.
    if ((static_cast<unsigned char>(result[at]) & 0xc0) == 0x80) continue;
    // The comparison holds at the start of the first character beyond the limit. With limit 2 and
    // "aéb", "a" is at byte 0, "é" at 1 and "b" at 3, so the result is the first three bytes,
    // "aé", and "...".
    if (characters++ == limit) return result.substr(0, at) + "...";
  }
  return result;
}

// Counts every byte that does not continue a UTF-8 character, the same measure the reference uses
// for its cut.
std::size_t characterCount(const std::string& text) {
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xc0) != 0x80; }));
}

TEST(VaultReleaseDebugRecord, RedactsTextsUnderTheLimitAsTheRegularExpressionsDid) {
  const std::string h20(20, 'h');
  // The pieces sit on the edges of the rules: 19 against 20 characters in a JSON web token part,
  // 47 against 48 in a token, near misses such as "hTtP:/" and "xz1.", and hyphens beside word
  // boundaries. In the piece that ends "w-", for example, the match has to stop before the last
  // hyphen, because no boundary follows it.
  const std::vector<std::string> fragments = {"http://",
                                              "https://",
                                              "HTTPS://",
                                              "hTtP:/",
                                              "http",
                                              "s",
                                              ":",
                                              "//",
                                              "Bearer",
                                              "bearer",
                                              "BEARER",
                                              "Bearerx",
                                              " ",
                                              "  ",
                                              "\t",
                                              "\n",
                                              "\r\n",
                                              "\v",
                                              "\f",
                                              "z1.",
                                              "Z1.",
                                              "xz1.",
                                              "eyJ",
                                              "-",
                                              "_",
                                              ".",
                                              "..",
                                              "@",
                                              "a",
                                              "b",
                                              "Z",
                                              "9",
                                              "%",
                                              "+",
                                              "=",
                                              "/",
                                              "~",
                                              "\xc3\xa9",
                                              "ab.cd",
                                              "co",
                                              "com",
                                              "x@y.com",
                                              "owner.name+tag@mail.example.org",
                                              "a@b.c",
                                              "a@b.cd.e",
                                              "a@-.xy-",
                                              h20,
                                              std::string(24, 'k'),
                                              std::string(47, 'q'),
                                              std::string(48, 'r'),
                                              "-----",
                                              "_____",
                                              "eyJ" + h20 + "." + h20 + "." + h20,
                                              "eyJ" + h20 + "." + h20 + "." + std::string(19, 's') + "-",
                                              "eyJ" + h20 + "-." + h20 + "." + h20 + "--",
                                              "eyJ" + std::string(19, 'h') + "." + h20 + "." + h20,
                                              std::string(30, 'w') + "-" + std::string(30, 'w') + "-",
                                              "-" + std::string(50, 'm')};
  // A fixed seed makes a failing text come back on the next run; the generator's sequence is set
  // by the C++ standard.
  std::mt19937 random(20261219);
  int compared = 0;
  // Stops at the first mismatch, so one broken rule does not print thousands of failures.
  for (int round = 0; round < 6000 && !HasFailure(); ++round) {
    const std::size_t limit = std::array<std::size_t, 3>{12, 60, 300}[random() % 3];
    std::string text;
    const std::size_t count = 1 + random() % 24;
    for (std::size_t i = 0; i < count; ++i) text += fragments[random() % fragments.size()];
    if (characterCount(text) > limit) continue;
    ++compared;
    EXPECT_EQ(sanitizeVaultReleaseDebugText(text, limit), sanitizedByRegularExpressions(text, limit))
        << "limit " << limit << ", text: " << text;
  }
  // Guards against an empty success: if changed fragments or limits made nearly every text too
  // long, the loop would compare almost nothing and still pass.
  EXPECT_GT(compared, 2000);
}

TEST(VaultReleaseDebugRecord, AMegabyteIsCutBeforeItIsRedacted) {
  constexpr std::size_t kMegabyte = 1 << 20;
  std::string words;
  while (words.size() < kMegabyte) words += "abcdefghi ";
  const std::string run(kMegabyte, 'a');
  // A token the first cut (at 4 × 10 + 4,096 bytes here) splits: its head
  // would match no rule, so it is dropped rather than shown.
  const std::string splitToken = std::string(4130, ' ') + "s3cr3t." + std::string(100, 'T') + " end";
  // With limit 240 the first cut falls at 4 × 240 + 4,096 = 5,056 bytes. A megabyte run is split
  // there and dropped whole, so "failed at ..." shows no address placeholder, and "Bearer ..." has
  // no credential left to redact. In the split-token case the cut at 4,136 leaves "s3cr3t" after
  // 4,130 blanks, and that head must not appear.
  const RedactionCase cases[] = {
      {"one run of a megabyte", run, 240, "..."},
      {"an address of a megabyte", "failed at https://api.example.com/" + run, 240, "failed at ..."},
      {"a megabyte of words", words, 240, words.substr(0, 240) + "..."},
      {"a megabyte of white space after the text", "refused " + std::string(kMegabyte, '\n'), 240, "refused"},
      {"a token split by the cut", splitToken, 10, "..."},
      {"a megabyte of e-mail address", run + "@example.org", 240, "..."},
      {"a megabyte of bearer credential", "Bearer " + run, 240, "Bearer ..."},
  };
  for (const RedactionCase& c : cases) {
    EXPECT_EQ(sanitizeVaultReleaseDebugText(c.text, c.limit), c.expected) << c.name;
  }
}

TEST(VaultReleaseDebugRecord, WritesTheRecordOnlyWhenTheFlagIsTheBooleanTrue) {
  // The fraction .250 shows that the record keeps milliseconds.
  FakeClock clock(*parseIso8601("2026-12-19T08:15:30.250Z"));
  // The message carries an e-mail address and a bearer credential, so the expected record below
  // proves that redaction runs on the way into the store.
  const auto failure = std::make_exception_ptr(
      ZelvaneApiException(409, "conflict for owner@example.com with Bearer abc", "/v1/vault-release"));

  // Absent, false and the string "true" must all leave recording off; the last catches a reader
  // that converts strings to booleans.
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
  // An older record is put there first, so the exact comparison below also shows that a write
  // replaces it and appends nothing.
  ASSERT_TRUE(preferences.setString("zelvane.debug.vaultReleaseAuthErrors.last", "older record"));
  runToCompletion(maybeRecordVaultReleaseDebugError(preferences, clock, failure, "rehydrate"));
  EXPECT_EQ(
      preferences.getString("zelvane.debug.vaultReleaseAuthErrors.last"),
      R"({"stage":"rehydrate","type":"ZelvaneApiException","message":"ZelvaneApiException(409) /v1/vault-release: )"
      R"(conflict for [redacted-email] with Bearer [redacted]","recorded_at_utc":"2026-12-19T08:15:30.250Z"})");
}

TEST(VaultReleaseDebugRecord, NamesTheTypeOfAnyThrownValue) {
  FakeClock clock;
  // Parses the record, so each expectation looks at one field without depending on the rest of the
  // text.
  const auto json = [&](std::exception_ptr failure) {
    return parseJson(vaultReleaseDebugRecordJson(failure, "paired-device-rehydrate", clock), "record");
  };
  EXPECT_EQ(json(std::make_exception_ptr(StateError("x")))["type"], "StateError");
  EXPECT_EQ(json(std::make_exception_ptr(std::runtime_error("plain")))["message"], "plain");
  // A thrown int has no what() and no exception base class, yet the record still has to name its
  // type.
  EXPECT_EQ(json(std::make_exception_ptr(42))["type"], "int");
  EXPECT_EQ(json(std::make_exception_ptr(42))["recorded_at_utc"], "1970-01-01T00:00:00.000Z");
}

TEST(VaultReleaseDebugRecord, ARefusingStoreNeverFailsTheCallerAndLogsNoMessage) {
  FakeClock clock;
  auto backing = std::make_shared<InMemoryPreferencesStore::Backing>();
  // Seeded through the backing because the store refuses writes. The flag must be true, or the
  // function would return before trying to write and the test would prove nothing.
  backing->values["zelvane.debug.vaultReleaseAuthErrors"] = true;
  backing->writable = false;
  InMemoryPreferencesStore preferences(backing);
  // Has to exist before the call, so that the warning is captured when it is logged.
  WarningCapture warnings;

  EXPECT_NO_THROW(runToCompletion(maybeRecordVaultReleaseDebugError(
      preferences, clock, std::make_exception_ptr(StateError("secret-ish detail owner@example.com")), "initialize")));

  // Asserted, not expected, because front() on an empty list would be undefined behaviour.
  ASSERT_EQ(warnings.warnings().size(), 1u);
  EXPECT_EQ(warnings.warnings().front().find("secret-ish"), std::string::npos);
  EXPECT_FALSE(preferences.contains("zelvane.debug.vaultReleaseAuthErrors.last"));
}

}  // namespace
}  // namespace zelvane
