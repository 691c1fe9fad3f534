/*
 * Checks the start-up rules without touching a real platform: the hash and lock name, the argument
 * and URL checks, the start-up decision and the scheme registration. The decision runs on lambdas
 * that record whether they were called, and the registration writes into a list in memory. The
 * last test covers the window placement from the engine window header.
 */
#include "runner/startup/startup_rules.h"

#include <gtest/gtest.h>

#include "runner/engine_window.h"

namespace zelvane {
namespace {

TEST(PathHash, MatchesTheFnv1a64Vectors) {
  EXPECT_EQ(PathHash(u""), 14695981039346656037ULL);
  // One step by hand: the start value XOR 0x61, times the prime, modulo 2^64.
  EXPECT_EQ(PathHash(u"a"), 12638187200555641996ULL);
  // The published FNV-1a 64 vector of "foobar": ASCII units hash as their bytes.
  EXPECT_EQ(PathHash(u"foobar"), 0x85944171f73967e8ULL);
  EXPECT_EQ(StartupLockName(u""), "Zelvane.KycStartup.14695981039346656037");
  EXPECT_EQ(StartupLockName(u"a"), "Zelvane.KycStartup.12638187200555641996");
}

TEST(PathHash, TakesOneStepPerUtf16UnitWithoutFolding) {
  // U+00E9 is one unit 0xE9: one step, not the two steps of its UTF-8 bytes.
  const std::uint64_t oneStep = (14695981039346656037ULL ^ 0xE9ULL) * 1099511628211ULL;
  EXPECT_EQ(PathHash(u"\u00e9"), oneStep);
  // The two bytes decode to the single unit 0xE9 before hashing, so the result equals the one step
  // above.
  EXPECT_EQ(PathHash(*Utf8ToUtf16("\xc3\xa9")), oneStep);
  // The paths differ only in the case of one letter; the hash keeps them apart, and so would the
  // lock name.
  EXPECT_NE(PathHash(u"/opt/Zelvane"), PathHash(u"/opt/zelvane"));
  // A unit above 0xFF goes in whole.
  EXPECT_EQ(PathHash(u"\u4e2d"), (14695981039346656037ULL ^ 0x4E2DULL) * 1099511628211ULL);
  // The byte 0xFF never occurs in well-formed UTF-8.
  EXPECT_FALSE(Utf8ToUtf16("\xff").has_value());
}

TEST(IsKycCallbackUri, AcceptsOnlyTheExactReturnUrl) {
  struct Case {
    std::u16string uri;
    bool expected;
  };
  // Each refused row differs from the accepted one in a single respect, such as a trailing slash,
  // a query, letter case, a missing last letter or a leading space. Nothing is trimmed or
  // normalised before the comparison.
  const Case cases[] = {
      {u"zelvane://kyc/callback", true},      {u"zelvane://kyc/callback/", false},
      {u"zelvane://kyc/callback?x=1", false}, {u"ZELVANE://kyc/callback", false},
      {u"zelvane://KYC/callback", false},     {u"zelvane://kyc/callbac", false},
      {u" zelvane://kyc/callback", false},    {u"", false},
      {u"other://kyc/callback", false},
  };
  for (const Case& c : cases) {
    // Narrowing each unit to a char is enough for the message, as the cases are all ASCII.
    EXPECT_EQ(IsKycCallbackUri(c.uri, u"zelvane"), c.expected) << std::string(c.uri.begin(), c.uri.end());
  }
  // 7 for the scheme, 3 for "://" and 12 for "kyc/callback"; the terminating null is not counted.
  EXPECT_EQ(std::string(kycReturnUrl).size(), 22u);
}

TEST(LaunchArguments, DropsTheProgramAndEmptiesArgumentsThatAreNotUtf8) {
  const char* argv[] = {"/opt/zelvane/Zelvane", "zelvane://kyc/callback", "bad\xff", "caf\xc3\xa9", ""};
  // The bad argument is emptied whole, not cut at the bad byte, and keeps its place, so the later
  // arguments do not move up. The valid two-byte letter passes unchanged.
  EXPECT_EQ(LaunchArguments(5, argv), (std::vector<std::string>{"zelvane://kyc/callback", "", "caf\xc3\xa9", ""}));
  // A count of 1 covers the program name alone, whatever else the array holds.
  EXPECT_TRUE(LaunchArguments(1, argv).empty());
}

// The start-up decision over scripted platform answers.
struct DecisionCase {
  // Shown when a row fails. The rows are filled by position, so a new field must be placed in step
  // with every row.
  const char* name;
  std::vector<std::string> arguments;
  std::string activation;
  bool handOffAccepted;
  bool packaged;
  bool registrationWorks;
  // Expected:
  bool handedOff;
  std::vector<std::string> entryArguments;
  // Whether the callback was called at all, which is separate from what it would have answered.
  bool handOffTried;
  bool registrationTried;
  bool diagnosticWritten;
};

TEST(DecideStartup, FollowsTheStartupTable) {
  const std::vector<std::string> url = {kycReturnUrl};
  // In "return url, refused" the hand-off is tried and fails, so the registration runs and the URL
  // itself goes on to the app. In "return url, accepted" the decision returns at once: no
  // registration and no arguments. In "packaged start skips the registration" the registration is
  // scripted to fail, yet no diagnostic appears because it is never tried.
  const DecisionCase cases[] = {
      {"no arguments", {}, "", true, false, true, false, {}, false, true, false},
      {"return url, accepted", url, "", true, false, true, true, {}, true, false, false},
      {"return url, refused", url, "", false, false, true, false, url, true, true, false},
      {"return url with a trailing slash",
       {"zelvane://kyc/callback/"},
       "",
       true,
       false,
       true,
       false,
       {"zelvane://kyc/callback/"},
       false,
       true,
       false},
      {"return url in upper case",
       {"ZELVANE://KYC/CALLBACK"},
       "",
       true,
       false,
       true,
       false,
       {"ZELVANE://KYC/CALLBACK"},
       false,
       true,
       false},
      {"return url and a second argument",
       {kycReturnUrl, "x"},
       "",
       true,
       false,
       true,
       false,
       {kycReturnUrl, "x"},
       false,
       true,
       false},
      {"packaged activation replaces the arguments",
       {"a", "b"},
       kycReturnUrl,
       false,
       true,
       true,
       false,
       url,
       true,
       false,
       false},
      {"packaged activation, accepted", {"a"}, kycReturnUrl, true, true, true, true, {}, true, false, false},
      {"packaged start skips the registration", {"a"}, "", true, true, false, false, {"a"}, false, false, false},
      {"registration fails", {"a"}, "", true, false, false, false, {"a"}, false, true, true},
  };
  for (const DecisionCase& c : cases) {
    // Fresh for each row, so that a call in one case cannot show up in the next.
    bool handOffTried = false;
    bool registrationTried = false;
    std::string diagnostic;
    // The lambdas follow the order of the fields in StartupPlatform: activation, hand-off,
    // packaged, registration, diagnostic. Several share a signature, so swapping two of them would
    // still compile.
    StartupPlatform platform{
        [&] { return c.activation; },
        [&] {
          handOffTried = true;
          return c.handOffAccepted;
        },
        [&] { return c.packaged; },
        [&] {
          registrationTried = true;
          return c.registrationWorks;
        },
        [&](const std::string& text) { diagnostic += text; },
    };
    const StartupDecision decision = DecideStartup(c.arguments, platform);
    EXPECT_EQ(decision.handedOff, c.handedOff) << c.name;
    EXPECT_EQ(decision.entryArguments, c.entryArguments) << c.name;
    EXPECT_EQ(handOffTried, c.handOffTried) << c.name;
    EXPECT_EQ(registrationTried, c.registrationTried) << c.name;
    // The text is spelled out rather than taken from the constant, so a change of wording fails
    // here. As the lambda appends, a second write would fail too.
    EXPECT_EQ(diagnostic, c.diagnosticWritten ? "Zelvane KYC protocol registration unavailable.\n" : "") << c.name;
  }
}

// Records the writes and fails the one at `failAt` (counting from 0).
class RecordingRegistry final : public SchemeRegistry {
 public:
  // The default of -1 matches no index, so every write succeeds.
  explicit RecordingRegistry(int failAt = -1) : failAt_(failAt) {}
  bool WriteRegistryString(const SchemeRegistryValue& value) override {
    // Recorded before the result is worked out, so the failing write is in the list as well.
    writes.push_back(value);
    // With failAt 1, the first write has index 0 and succeeds; the second has index 1 and fails.
    return static_cast<int>(writes.size()) - 1 != failAt_;
  }
  std::vector<SchemeRegistryValue> writes;

 private:
  int failAt_;
};

TEST(RegisterKycUrlScheme, WritesTheThreeValuesInOrder) {
  RecordingRegistry registry;
  EXPECT_TRUE(RegisterKycUrlScheme("/opt/zelvane/Zelvane", "zelvane", registry));
  const std::vector<SchemeRegistryValue> expected = {
      {"Software\\Classes\\zelvane", std::nullopt, "URL:Zelvane"},
      {"Software\\Classes\\zelvane", "URL Protocol", ""},
      {"Software\\Classes\\zelvane\\shell\\open\\command", std::nullopt, "\"/opt/zelvane/Zelvane\" \"%1\""},
  };
  // Compares key, value name and data through the defaulted operator==, and the order through the
  // vector.
  EXPECT_EQ(registry.writes, expected);
}

TEST(RegisterKycUrlScheme, StopsAtTheFirstFailingWrite) {
  for (int failAt = 0; failAt < 3; ++failAt) {
    RecordingRegistry registry(failAt);
    EXPECT_FALSE(RegisterKycUrlScheme("/opt/zelvane/Zelvane", "zelvane", registry)) << failAt;
    // The failing write is the last one recorded: failing at index 1 leaves two entries, so the
    // third value was not attempted.
    EXPECT_EQ(registry.writes.size(), static_cast<std::size_t>(failAt + 1)) << failAt;
  }
}

TEST(RegisterKycUrlScheme, RefusesABadPathOrSchemeBeforeWriting) {
  struct Case {
    std::string path;
    std::string scheme;
    bool expected;
  };
  // The last row shows that "-" and digits are allowed; the others each break one condition on the
  // path or the scheme.
  const Case cases[] = {
      {"", "zelvane", false},
      {"/opt/\"q\"/Zelvane", "zelvane", false},
      {"/opt/Zelvane", "", false},
      {"/opt/Zelvane", "Zelvane", false},
      {"/opt/Zelvane", "zel vane", false},
      {"/opt/Zelvane", "zel_vane", false},
      {"/opt/Zelvane", "zel-vane9", true},
  };
  for (const Case& c : cases) {
    RecordingRegistry registry;
    EXPECT_EQ(RegisterKycUrlScheme(c.path, c.scheme, registry), c.expected) << c.path << " " << c.scheme;
    // A refusal must leave no writes at all, so the checks have to come before the first write.
    EXPECT_EQ(registry.writes.size(), c.expected ? 3u : 0u) << c.path << " " << c.scheme;
  }
}

// The expected numbers are the inputs times dpi / 96, with the fraction dropped. At 96 nothing
// changes and at 144 the factor is 1.5.
TEST(ScaledPlacement, ScalesAndTruncatesForTheMonitorDpi) {
  EXPECT_EQ(ScaledPlacement(10, 10, 1280, 720, 96), (WindowPlacement{10, 10, 1280, 720}));
  EXPECT_EQ(ScaledPlacement(10, 10, 1280, 720, 144), (WindowPlacement{15, 15, 1920, 1080}));
  // 10 * 120 / 96 is 12.5, which gives 12: truncated, not rounded up.
  EXPECT_EQ(ScaledPlacement(10, 10, 1280, 720, 120), (WindowPlacement{12, 12, 1600, 900}));
  // 10 * 100 / 96 is about 10.4 and gives 10; 1280 gives 1333.3, so 1333; 720 gives exactly 750.
  EXPECT_EQ(ScaledPlacement(10, 10, 1280, 720, 100), (WindowPlacement{10, 10, 1333, 750}));
}

}  // namespace
}  // namespace zelvane
