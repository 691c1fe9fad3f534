// The app language through the root, on virtual time over the real
// device-bound runtime, the real locale preference store (a host without the
// native channel) and the real API client (its transport answers with the
// test's literal lines): the start, a change from a menu, and the sync of the
// server profile's language.
#include "app/root/session/root_locale.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/api/zelvane_api_client.h"
#include "app/core/async/run_to_completion.h"
#include "app/core/errors.h"
#include "app/home/services/method_channel_locale_preference_store.h"
#include "app/l10n/zelvane_locale_registry.h"
#include "app/l10n/zelvane_localizations.h"
#include "app/platform/method_channel_fake.h"
#include "tests/support/rigs/root_lease_rig.h"
#include "tests/support/scripted_api_client.h"

namespace zelvane {
namespace {

using namespace std::chrono_literals;
using test::accessTokenWithPayload;
using test::RootLeaseRig;
using test::ScriptedHostedAuthService;

// The account each fixture signs in; kUserB stands for any other account.
const std::string kUserA = "11111111-1111-4111-8111-111111111111";
const std::string kUserB = "44444444-4444-4444-8444-444444444444";
const std::string kTagKey(kLocaleTagKey);
const std::string kPendingKey(kProfileLocaleSyncKey);

// The user_id matters most here: a sync accepts the answer only if it equals the signed-in user.
std::string userAnswer(const std::string& userId) {
  return R"({"user_id":")" + userId + R"(","email":"owner@example.com","created_at":"2026-01-01T08:00:00Z"})";
}

// A root with A signed in and scripted server answers. The language start is left to each test, so
// preferences and services are in place before it runs.
struct Fixture {
  // `stored` are the preferences an earlier run of the app left.
  explicit Fixture(std::vector<std::pair<std::string, std::string>> stored = {}) {
    for (const auto& [key, value] : stored) rig.preferences.setString(key, value);
    RootServices& services = rig.root().context().services;
    services.apiClient = client.api.get();
    services.localePreferences = &store;
    const std::string token = accessTokenWithPayload(
        R"({"sub":")" + kUserA + R"(","session_id":"0c7d2f9e-4b1a-4c55-8e0f-2f6b9d3a1c44","aal":"aal2"})");
    // Not run until idle: that would move past the session's idle deadline.
    observe(rig.root().hostedAuthSession().rememberSupabaseAuthSessionForAuthentication(
        ZelvaneSupabaseAuthSession(token, "bearer", std::string("refresh-1"), rig.base.now() + 3600s,
                                   ZelvaneSupabaseUser{kUserA, "owner@example.com", {}}),
        0));
    // Runs the work begun above, so that the session is remembered before the test body starts.
    rig.base.scheduler.advanceBy(1s);
  }

  RootLocale& locale() { return rig.root().locale(); }
  // 30 s of virtual time: far from the session's idle deadline and lease.
  void settle() { rig.base.scheduler.advanceBy(30s); }
  // The hydration read the profile of A in this generation.
  void profileRead(std::optional<std::string> serverTag) {
    RootContext& context = rig.root().context();
    context.profileLocaleUserId = kUserA;
    context.profileLocaleGeneration = context.authenticationGeneration;
    context.serverProfileLocaleTag = std::move(serverTag);
  }
  void sync() {
    // The task is only observed, so virtual time has to be moved for it to finish. An error it
    // ended with is thrown again here, so it fails the test instead of being lost.
    auto running = observe(locale().syncProfileLocale());
    settle();
    if (running->error) std::rethrow_exception(running->error);
    ASSERT_TRUE(running->done);
  }
  // No value means that the key was never written. For the pending key that differs from the text
  // "null", which means initialised with nothing waiting.
  std::optional<std::string> pref(const std::string& key) const { return rig.preferences.getString(key); }
  std::string active() { return ZelvaneLocaleRegistry::toLanguageTag(locale().activeLocale()).toStdString(); }
  // Returns whole request bodies, such as {"locale":"fr"}, not bare tags. Requests and bodies are
  // matched by index, and requests to other routes are left out.
  std::vector<std::string> sentTags() const {
    std::vector<std::string> tags;
    for (std::size_t i = 0; i < server->requests().size(); ++i) {
      if (server->requests()[i] == "POST /v1/users") tags.push_back(server->requestBodies()[i]);
    }
    return tags;
  }

  // The order of these members matters: the store is built from the rig and the channel, and the
  // client from the rig's scheduler, so the rig comes first.
  RootLeaseRig rig;
  FakeMethodChannel channel{QStringLiteral("zelvane/preferences")};
  MethodChannelLocalePreferenceStore store{std::make_shared<LocalePreferenceChain>(), rig.preferences, channel};
  test::ScriptedApiClient client{rig.base.scheduler};
  std::shared_ptr<ScriptedHostedAuthService> server = client.server;
};

TEST(RootLocale, TheStartTakesTheHintElseTheStoredLanguageElseItalian) {
  struct Case {
    const char* name;
    std::optional<std::string> stored;
    std::optional<ZelvaneLocale> hint;
    std::string active;
    std::optional<std::string> storedAfter;
  };
  // "EN" and "en_US" both resolve to "en" and are written back in that form. "xx" resolves to
  // nothing, so Italian stays active while the stored text is kept. The hint "de" replaces the
  // stored "fr".
  const Case cases[] = {
      {"nothing stored", std::nullopt, std::nullopt, "it", std::nullopt},
      {"stored, canonical", "fr", std::nullopt, "fr", "fr"},
      {"stored in another form", "EN", std::nullopt, "en", "en"},
      {"stored with a region", "en_US", std::nullopt, "en", "en"},
      {"stored, not enabled", "xx", std::nullopt, "it", "xx"},
      {"a hint wins over the stored language", "fr", ZelvaneLocale("de"), "de", "de"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::pair<std::string, std::string>> stored;
    if (c.stored) stored.emplace_back(kTagKey, *c.stored);
    // A new fixture for each case, so no preference or session carries over from the last one.
    Fixture f(stored);
    f.locale().start(c.hint);
    f.settle();
    EXPECT_EQ(f.active(), c.active);
    EXPECT_EQ(f.pref(kTagKey), c.storedAfter);
    // The texts of the root follow the active language.
    EXPECT_EQ(f.rig.root().context().localizedText(QStringLiteral("cancel")),
              ZelvaneLocalizations(f.locale().activeLocale()).text(QStringLiteral("cancel")));
  }
}

TEST(RootLocale, AnInstallationFromBeforeTheSyncHandsItsLanguageToTheFirstAccount) {
  // Only the language tag is stored, without a pending key, so the start has to run the migration.
  Fixture f({{kTagKey, "fr"}});
  f.locale().start(std::nullopt);
  f.settle();
  EXPECT_EQ(f.pref(kPendingKey), std::optional<std::string>(R"({"owner":"pre-auth","localeTag":"fr"})"));

  // The server already has Italian, so "fr" is sent only because an entry is pending. The sync
  // first gives the entry to A, then sends it and clears it.
  f.profileRead(std::string("it"));
  f.server->answer(200, userAnswer(kUserA));
  f.sync();
  EXPECT_EQ(f.sentTags(), std::vector<std::string>{R"({"locale":"fr"})"});
  EXPECT_EQ(f.pref(kPendingKey), std::optional<std::string>("null"));
  EXPECT_EQ(f.rig.root().context().serverProfileLocaleTag, std::optional<std::string>("fr"));
}

TEST(RootLocale, ChoosingTheActiveLanguageAgainDoesNothing) {
  // The text "null" marks the store as initialised, so the migration writes nothing and a later
  // difference can come only from setLocale.
  Fixture f({{kPendingKey, "null"}});
  f.locale().start(std::nullopt);
  f.settle();
  f.profileRead(std::string("it"));
  // Comparing all stored values catches a rewritten language tag as well as a new pending entry.
  const auto before = f.rig.preferenceBacking->values;
  f.locale().setLocale(ZelvaneLocale("it"));
  f.settle();
  EXPECT_EQ(f.rig.preferenceBacking->values, before);
  EXPECT_TRUE(f.server->requests().empty());
}

TEST(RootLocale, AChangeWhileSignedInIsStoredOwnedByTheAccountAndSent) {
  Fixture f({{kPendingKey, "null"}});
  f.locale().start(std::nullopt);
  f.settle();
  f.profileRead(std::string("it"));
  f.server->answer(200, userAnswer(kUserA));
  // Austrian German resolves to "de", which is what gets applied, stored and sent. No sync is
  // called here: setLocale records the change and starts the sync itself.
  f.locale().setLocale(ZelvaneLocale("de", "AT"));
  f.settle();
  EXPECT_EQ(f.active(), "de");
  EXPECT_EQ(f.pref(kTagKey), std::optional<std::string>("de"));
  EXPECT_EQ(f.sentTags(), std::vector<std::string>{R"({"locale":"de"})"});
  EXPECT_EQ(f.pref(kPendingKey), std::optional<std::string>("null"));
}

TEST(RootLocale, WhatIsSentDependsOnTheEntryItsOwnerAndTheServersLanguage) {
  struct Case {
    const char* name;
    std::string pending;
    std::optional<std::string> serverTag;
    std::vector<std::string> sent;
    std::string pendingAfter;
  };
  // With serverTag empty and nothing pending, the active Italian goes out. A server that has "de"
  // gets nothing. The entry of B blocks sending even though the server has no language, and the
  // pre-auth entry goes out although the server has one.
  const Case cases[] = {
      {"nothing pending, the server has none: the active language once",
       "null",
       std::nullopt,
       {R"({"locale":"it"})"},
       "null"},
      {"nothing pending, the server has one: nothing", "null", std::string("de"), {}, "null"},
      {"another account's entry stays for it",
       R"({"owner":")" + kUserB + R"(","localeTag":"es"})",
       std::nullopt,
       {},
       R"({"owner":")" + kUserB + R"(","localeTag":"es"})"},
      {"a pre-auth entry is adopted and sent",
       R"({"owner":"pre-auth","localeTag":"ja"})",
       std::string("it"),
       {R"({"locale":"ja"})"},
       "null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f({{kPendingKey, c.pending}});
    f.locale().start(std::nullopt);
    f.settle();
    f.profileRead(c.serverTag);
    // Queued for every case, also those that expect no request, so an unwanted request would be
    // answered and show in sentTags.
    f.server->answer(200, userAnswer(kUserA));
    f.sync();
    EXPECT_EQ(f.sentTags(), c.sent);
    EXPECT_EQ(f.pref(kPendingKey), std::optional<std::string>(c.pendingAfter));
  }
}

TEST(RootLocale, ARefusedOrForeignAnswerLeavesTheEntryPending) {
  struct Case {
    const char* name;
    int status;
    std::string body;
  };
  // In the first case the request itself is refused. In the second the status is fine, but the
  // user_id is B's, so the pass stops before it records the language or clears the entry.
  const Case cases[] = {
      {"server error", 500, R"({"error":"internal"})"},
      {"another user's record", 200, userAnswer(kUserB)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f({{kPendingKey, R"({"owner":")" + kUserA + R"(","localeTag":"fr"})"}});
    f.locale().start(std::nullopt);
    f.settle();
    f.profileRead(std::string("it"));
    f.server->answer(c.status, c.body);
    f.sync();
    // Exactly one request: a pass that did not succeed is not repeated at once.
    EXPECT_EQ(f.sentTags().size(), 1U);
    EXPECT_EQ(f.pref(kPendingKey), std::optional<std::string>(R"({"owner":")" + kUserA + R"(","localeTag":"fr"})"));
    EXPECT_EQ(f.rig.root().context().serverProfileLocaleTag, std::optional<std::string>("it"));
  }
}

TEST(RootLocale, NothingIsSentForAProfileOfAnotherGenerationOrWithoutASession) {
  Fixture f({{kPendingKey, R"({"owner":"pre-auth","localeTag":"fr"})"}});
  f.locale().start(std::nullopt);
  f.settle();
  f.profileRead(std::string("it"));
  // The profile was noted for the earlier generation, so the pass ends before it reads the entry.
  // That is why the entry below still belongs to "pre-auth" and was not adopted by A.
  f.rig.root().advanceAuthenticationGeneration();
  f.server->answer(200, userAnswer(kUserA));
  f.sync();
  EXPECT_TRUE(f.server->requests().empty());
  EXPECT_EQ(f.pref(kPendingKey), std::optional<std::string>(R"({"owner":"pre-auth","localeTag":"fr"})"));
}

TEST(RootLocale, TwoChangesDuringASyncRunOneMorePassAndTheLastLanguageEndsOnTheServer) {
  Fixture f({{kPendingKey, "null"}});
  f.locale().start(std::nullopt);
  f.settle();
  f.profileRead(std::string("it"));
  // Each answer takes 5 s, which keeps the first pass open while the later changes arrive. Three
  // are queued though two are expected, so a needless third pass would show.
  f.server->answer(200, userAnswer(kUserA), 5s);
  f.server->answer(200, userAnswer(kUserA), 5s);
  f.server->answer(200, userAnswer(kUserA), 5s);
  f.locale().setLocale(ZelvaneLocale("fr"));
  // At 1 s the request for "fr" is still open. The next two changes replace the pending entry and
  // only ask for one more pass, which finds "pt-BR"; "es" is never sent.
  f.rig.base.scheduler.advanceBy(1s);
  f.locale().setLocale(ZelvaneLocale("es"));
  f.locale().setLocale(ZelvaneLocale("pt", "BR"));
  f.rig.base.scheduler.advanceBy(30s);
  EXPECT_EQ(f.sentTags(), (std::vector<std::string>{R"({"locale":"fr"})", R"({"locale":"pt-BR"})"}));
  EXPECT_EQ(f.pref(kPendingKey), std::optional<std::string>("null"));
  EXPECT_EQ(f.rig.root().context().serverProfileLocaleTag, std::optional<std::string>("pt-BR"));
}

}  // namespace
}  // namespace zelvane
