/*
 * Tests the store against in-memory preferences and a fake channel whose native side is scripted.
 * In the fixture a test seeds preferences, sets script_ to say how reads and writes are answered,
 * runs operations to completion and then compares the stored keys and the writes the native side
 * accepted. The tests on chains and lifetimes build their own stores and use a virtual scheduler,
 * so that queued and suspended operations can be caught midway. There an operation that never
 * resumes is recognised by its done flag staying false.
 */
#include "app/home/services/method_channel_locale_preference_store.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <optional>
#include <vector>

#include "app/core/async/run_to_completion.h"
#include "app/core/async/scheduler_fake.h"
#include "app/core/errors.h"
#include "app/platform/method_channel_fake.h"
#include "app/platform/preferences_store_fake.h"

namespace zelvane {
namespace {

// Spelled out here instead of taken from the header, so that a changed key, which would lose what
// is already stored, makes these tests fail.
const std::string kTag = "zelvane.locale.tag";
const std::string kSnapshot = "zelvane.locale.legacyLanguageCodeSnapshot";
const std::string kPending = "zelvane.locale.pendingLegacyLanguageCode";
const std::string kObserved = "zelvane.locale.pendingLegacyObservedLanguageCode";
const std::string kProfileSync = "zelvane.locale.profileSyncPending";

// How the scripted native side answers a method.
enum class Native { reply, missingHandler, platformError };

struct NativeScript {
  Native read = Native::reply;
  QVariant readReply;  // the native language code, or null
  Native write = Native::reply;
};

class LocalePreferenceStoreTest : public ::testing::Test {
 protected:
  LocalePreferenceStoreTest() : channel_("zelvane/preferences"), store_(chain_, preferences_, channel_) {
    channel_.setNativeHandler([this](const QString& method, const QVariant& arguments) -> QVariant {
      // A read follows script_.read and every other method follows script_.write, so the two calls
      // of one operation can fail independently.
      const Native mode = method == "readLocaleCode" ? script_.read : script_.write;
      if (mode == Native::missingHandler) {
        throw MethodChannelException(MethodChannelException::Kind::missingPlugin, "", method.toStdString());
      }
      if (mode == Native::platformError) {
        throw MethodChannelException(MethodChannelException::Kind::platformError, "unavailable", "native failure");
      }
      if (method == "writeLocaleCode") {
        // Reached only past the throws above, so writes_ lists the codes the native side accepted;
        // a failed attempt leaves no entry.
        writes_.push_back(arguments.toMap().value("languageCode").toString().toStdString());
        return QVariant();
      }
      return script_.readReply;
    });
  }

  void seed(const std::map<std::string, std::string>& values) {
    for (const auto& [key, value] : values) preferences_.setString(key, value);
  }
  std::optional<std::string> pref(const std::string& key) const { return preferences_.getString(key); }

  std::shared_ptr<LocalePreferenceChain> chain_ = std::make_shared<LocalePreferenceChain>();
  InMemoryPreferencesStore preferences_;
  FakeMethodChannel channel_;
  // Declared after the chain, preferences and channel it is built from, so it is destroyed before
  // them, as the store requires of the last two.
  MethodChannelLocalePreferenceStore store_;
  NativeScript script_;
  std::vector<std::string> writes_;
};

TEST_F(LocalePreferenceStoreTest, FreshInstallAdoptsTheNativeLanguage) {
  // The padding checks that the native code is trimmed before it is saved as tag and snapshot.
  script_.readReply = QString(" fr ");
  EXPECT_EQ(runToCompletion(store_.readLocaleTag()), std::optional<std::string>("fr"));
  EXPECT_EQ(pref(kTag), std::optional<std::string>("fr"));
  EXPECT_EQ(pref(kSnapshot), std::optional<std::string>("fr"));
}

TEST_F(LocalePreferenceStoreTest, FreshInstallWithoutNativeLanguageHasNoTag) {
  // A valid QVariant that is null, unlike a default-constructed one, which is invalid; both count
  // as no language.
  script_.readReply = QVariant::fromValue(nullptr);
  EXPECT_EQ(runToCompletion(store_.readLocaleTag()), std::nullopt);
  EXPECT_TRUE(preferences_.keysWithPrefix("").empty());
}

TEST_F(LocalePreferenceStoreTest, RegionalTagWithMatchingNativeCodeWritesNothing) {
  seed({{kTag, "pt-BR"}, {kSnapshot, "pt"}});
  script_.readReply = QString("pt");
  const auto before = preferences_.backing()->values;
  EXPECT_EQ(runToCompletion(store_.readLocaleTag()), std::optional<std::string>("pt-BR"));
  EXPECT_TRUE(writes_.empty());
  EXPECT_EQ(preferences_.backing()->values, before);
}

TEST_F(LocalePreferenceStoreTest, NativeLanguageChangedOutsideTheAppIsAdopted) {
  seed({{kTag, "it"}, {kSnapshot, "it"}});
  // Native "de" differs from the snapshot "it" with no write pending, so the change came from
  // outside and replaces the tag without a write back.
  script_.readReply = QString("de");
  EXPECT_EQ(runToCompletion(store_.readLocaleTag()), std::optional<std::string>("de"));
  EXPECT_EQ(pref(kTag), std::optional<std::string>("de"));
  EXPECT_EQ(pref(kSnapshot), std::optional<std::string>("de"));
  EXPECT_TRUE(writes_.empty());
}

TEST_F(LocalePreferenceStoreTest, StaleNativeLanguageIsOverwritten) {
  seed({{kTag, "en"}, {kSnapshot, "it"}});
  // Native and snapshot agree on "it", so nothing changed outside; the tag's "en" is what is new,
  // and it is written out.
  script_.readReply = QString("it");
  EXPECT_EQ(runToCompletion(store_.readLocaleTag()), std::optional<std::string>("en"));
  EXPECT_EQ(writes_, std::vector<std::string>({"en"}));
  EXPECT_EQ(pref(kSnapshot), std::optional<std::string>("en"));
}

TEST_F(LocalePreferenceStoreTest, WithoutANativeHandlerTheSavedTagStands) {
  seed({{kTag, " en "}, {kPending, "en"}});
  // With no answer the read returns before the pending code is examined. The tag comes back
  // trimmed, a blank one as none, and a platform error on the read has the same effect as a
  // missing handler.
  script_.read = Native::missingHandler;
  EXPECT_EQ(runToCompletion(store_.readLocaleTag()), std::optional<std::string>("en"));
  seed({{kTag, "  "}});
  EXPECT_EQ(runToCompletion(store_.readLocaleTag()), std::nullopt);
  script_.read = Native::platformError;
  seed({{kTag, "fr"}});
  EXPECT_EQ(runToCompletion(store_.readLocaleTag()), std::optional<std::string>("fr"));
}

// A write that failed on the platform is retried, dropped once the native
// side holds it, or gives way to a native value changed since it was queued.
TEST_F(LocalePreferenceStoreTest, ReconcilesAPendingNativeWrite) {
  struct Case {
    const char* name;
    std::string observed;
    QVariant native;
    Native write;
    std::optional<std::string> expectedTag;
    std::vector<std::string> expectedWrites;
    std::optional<std::string> expectedSnapshot;
    std::optional<std::string> expectedPending;
  };
  const std::vector<Case> cases = {
      {"native holds the pending code", "it", QString("de"), Native::reply, "de-AT", {}, "de", std::nullopt},
      {"retried and written", "it", QString("it"), Native::reply, "de-AT", {"de"}, "de", std::nullopt},
      {"changed elsewhere since queued", "it", QString("es"), Native::reply, "es", {}, "es", std::nullopt},
      {"observed unknown: retried", "<unknown>", QString("es"), Native::reply, "de-AT", {"de"}, "de", std::nullopt},
      {"observed none: changed elsewhere", "<none>", QString("es"), Native::reply, "es", {}, "es", std::nullopt},
      {"retry fails again", "it", QString("it"), Native::platformError, "de-AT", {}, "it", "de"},
      {"retry finds no handler", "it", QString("it"), Native::missingHandler, "de-AT", {}, "it", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The backing is emptied directly, so the reload is needed to bring the cache of preferences_
    // in line before the next case is seeded.
    preferences_.backing()->values.clear();
    preferences_.reload();
    writes_.clear();
    seed({{kTag, "de-AT"}, {kSnapshot, "it"}, {kPending, "de"}, {kObserved, c.observed}});
    script_ = NativeScript{Native::reply, c.native, c.write};
    EXPECT_EQ(runToCompletion(store_.readLocaleTag()), c.expectedTag);
    EXPECT_EQ(writes_, c.expectedWrites);
    EXPECT_EQ(pref(kSnapshot), c.expectedSnapshot);
    EXPECT_EQ(pref(kPending), c.expectedPending);
  }
}

TEST_F(LocalePreferenceStoreTest, SaveMirrorsTheLanguageCode) {
  // The code read first matters only when the write fails; here it succeeds, so "pt" becomes the
  // snapshot and nothing is left pending.
  script_.readReply = QString("it");
  runToCompletion(store_.saveLocaleTag("pt-BR"));
  EXPECT_EQ(writes_, std::vector<std::string>({"pt"}));
  EXPECT_EQ(pref(kTag), std::optional<std::string>("pt-BR"));
  EXPECT_EQ(pref(kSnapshot), std::optional<std::string>("pt"));
  EXPECT_FALSE(preferences_.contains(kPending));
}

TEST_F(LocalePreferenceStoreTest, SaveWithAPlatformErrorKeepsTheCodePendingWithWhatTheNativeSideHeld) {
  struct Case {
    const char* name;
    Native read;
    QVariant native;
    std::optional<std::string> snapshot;
    std::string expectedObserved;
  };
  const std::vector<Case> cases = {
      {"native read fr", Native::reply, QString("fr"), std::nullopt, "fr"},
      {"native read failed, no snapshot", Native::platformError, QVariant(), std::nullopt, "<unknown>"},
      {"native read failed, snapshot it", Native::missingHandler, QVariant(), "it", "it"},
      {"native empty", Native::reply, QString("  "), "it", "<none>"},
      {"native null", Native::reply, QVariant::fromValue(nullptr), std::nullopt, "<none>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    preferences_.backing()->values.clear();
    preferences_.reload();
    if (c.snapshot) seed({{kSnapshot, *c.snapshot}});
    script_ = NativeScript{c.read, c.native, Native::platformError};
    runToCompletion(store_.saveLocaleTag("en-GB"));
    EXPECT_EQ(pref(kTag), std::optional<std::string>("en-GB"));
    EXPECT_EQ(pref(kPending), std::optional<std::string>("en"));
    EXPECT_EQ(pref(kObserved), std::optional<std::string>(c.expectedObserved));
  }
}

TEST_F(LocalePreferenceStoreTest, SaveWithoutANativeHandlerClearsThePendingCode) {
  // Stands for what an earlier failed write left; with no handler there is nothing to retry
  // against, so both must go, and no snapshot is made up.
  seed({{kPending, "de"}, {kObserved, "it"}});
  script_ = NativeScript{Native::missingHandler, QVariant(), Native::missingHandler};
  runToCompletion(store_.saveLocaleTag("fr"));
  EXPECT_EQ(pref(kTag), std::optional<std::string>("fr"));
  EXPECT_FALSE(preferences_.contains(kPending));
  EXPECT_FALSE(preferences_.contains(kObserved));
  EXPECT_FALSE(preferences_.contains(kSnapshot));
}

TEST_F(LocalePreferenceStoreTest, InitialisesProfileSyncOnce) {
  EXPECT_FALSE(runToCompletion(store_.isProfileLocaleSyncInitialized()));
  runToCompletion(store_.initializeProfileLocaleSync(std::nullopt));
  EXPECT_EQ(pref(kProfileSync), std::optional<std::string>("null"));
  EXPECT_TRUE(runToCompletion(store_.isProfileLocaleSyncInitialized()));
  // "null" reads as none, just as a missing key does; only isProfileLocaleSyncInitialized tells
  // the two apart.
  EXPECT_EQ(runToCompletion(store_.readPendingProfileLocale()), std::nullopt);
  // The key already holds "null", which counts as written, so this entry is ignored without an
  // error.
  runToCompletion(store_.initializeProfileLocaleSync(PendingProfileLocale{"it", "pre-auth"}));
  EXPECT_EQ(pref(kProfileSync), std::optional<std::string>("null"));
}

TEST_F(LocalePreferenceStoreTest, WritesTheEntryAsOwnerThenLocaleTag) {
  // The initialiser gives the tag first and the owner second, the reverse of the stored key order.
  // The text is compared whole, so key order and spacing are fixed by this test.
  runToCompletion(store_.savePendingProfileLocale({"pt-BR", "pre-auth"}));
  EXPECT_EQ(pref(kProfileSync), std::optional<std::string>(R"({"owner":"pre-auth","localeTag":"pt-BR"})"));
  EXPECT_EQ(runToCompletion(store_.readPendingProfileLocale()), (PendingProfileLocale{"pt-BR", "pre-auth"}));
}

TEST_F(LocalePreferenceStoreTest, ReplacesTheEntryOnlyWhenItIsTheExpectedOne) {
  runToCompletion(store_.savePendingProfileLocale({"de", "pre-auth"}));
  // The first attempt differs from the stored entry in the owner, the second in the tag; either is
  // enough to refuse.
  EXPECT_FALSE(
      runToCompletion(store_.replacePendingProfileLocale({"de", "user-2"}, PendingProfileLocale{"de", "user-1"})));
  EXPECT_FALSE(
      runToCompletion(store_.replacePendingProfileLocale({"fr", "pre-auth"}, PendingProfileLocale{"de", "user-1"})));
  EXPECT_EQ(pref(kProfileSync), std::optional<std::string>(R"({"owner":"pre-auth","localeTag":"de"})"));
  EXPECT_TRUE(
      runToCompletion(store_.replacePendingProfileLocale({"de", "pre-auth"}, PendingProfileLocale{"de", "user-1"})));
  EXPECT_EQ(runToCompletion(store_.readPendingProfileLocale()), (PendingProfileLocale{"de", "user-1"}));
  // Replaced by none: nothing pending, the sync still initialised, and the
  // stored text reads back.
  EXPECT_TRUE(runToCompletion(store_.replacePendingProfileLocale({"de", "user-1"}, std::nullopt)));
  EXPECT_EQ(pref(kProfileSync), std::optional<std::string>("null"));
  EXPECT_EQ(runToCompletion(store_.readPendingProfileLocale()), std::nullopt);
  EXPECT_TRUE(runToCompletion(store_.isProfileLocaleSyncInitialized()));
  // With the key gone there is no entry to match, so the replacement is refused, not written as a
  // first entry.
  preferences_.remove(kProfileSync);
  EXPECT_FALSE(
      runToCompletion(store_.replacePendingProfileLocale({"de", "user-1"}, PendingProfileLocale{"de", "user-2"})));
}

TEST_F(LocalePreferenceStoreTest, ARefusedEntryWriteFailsAndReloadsBeforeTheNextRead) {
  preferences_.backing()->writable = false;
  try {
    runToCompletion(store_.savePendingProfileLocale({"de", "user-1"}));
    FAIL() << "accepted";
  } catch (const StateError& error) {
    EXPECT_EQ(error.text(), "Bad state: Pending profile language write refused");
  }
  EXPECT_TRUE(chain_->reloadBeforeNextRead);
  // Meanwhile the stored state changed underneath this store's cache.
  preferences_.backing()->writable = true;
  // Written to the backing, past preferences_, so the read below finds "fr" only because the flag
  // makes it reload first.
  preferences_.backing()->values[kProfileSync] = std::string(R"({"owner":"user-1","localeTag":"fr"})");
  EXPECT_EQ(runToCompletion(store_.readPendingProfileLocale()), (PendingProfileLocale{"fr", "user-1"}));
  EXPECT_FALSE(chain_->reloadBeforeNextRead);
}

TEST_F(LocalePreferenceStoreTest, RefusesAMalformedEntry) {
  struct Case {
    const char* text;
    bool valid;
  };
  // The row with "owner" twice is refused during parsing, since the type and blank checks would
  // accept it. Unknown keys are accepted, and the spaces around " u " are kept.
  const std::vector<Case> cases = {
      {"not json", false},
      {"[]", false},
      {"\"text\"", false},
      {R"({"owner":"u"})", false},
      {R"({"owner":"  ","localeTag":"it"})", false},
      {R"({"owner":"u","localeTag":1})", false},
      {R"({"owner":"u","localeTag":"it","owner":"v"})", false},
      {R"({"owner":" u ","localeTag":"it","extra":true})", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    seed({{kProfileSync, c.text}});
    if (c.valid) {
      EXPECT_EQ(runToCompletion(store_.readPendingProfileLocale()), (PendingProfileLocale{"it", " u "}));
      continue;
    }
    try {
      runToCompletion(store_.readPendingProfileLocale());
      FAIL() << "accepted";
    } catch (const FormatException& error) {
      EXPECT_EQ(error.text(), "FormatException: Invalid pending profile language");
    }
    // Replacing decodes before it compares, so a malformed entry throws instead of being taken for
    // a mismatch or overwritten.
    EXPECT_THROW(runToCompletion(store_.replacePendingProfileLocale({"it", "u"}, PendingProfileLocale{"it", "v"})),
                 FormatException);
  }
}

TEST(LocaleLanguageCodeTest, TakesTheFirstPartLowerCased) {
  EXPECT_EQ(localeLanguageCode(" pt-BR "), "pt");
  EXPECT_EQ(localeLanguageCode("zh_CN"), "zh");
  EXPECT_EQ(localeLanguageCode("EN"), "en");
  EXPECT_EQ(localeLanguageCode(""), "");
}

// Two stores of one chain run their operations one at a time in call order.
TEST(LocalePreferenceChainTest, TwoInstancesShareOneChain) {
  VirtualScheduler scheduler;
  auto chain = std::make_shared<LocalePreferenceChain>();
  InMemoryPreferencesStore preferences;
  FakeMethodChannel slowChannel("zelvane/preferences");
  FakeMethodChannel fastChannel("zelvane/preferences");
  std::vector<std::string> events;
  slowChannel.setAsyncNativeHandler([&scheduler, &events](QString method, QVariant) -> QCoro::Task<QVariant> {
    events.push_back("slow " + method.toStdString());
    // Each slow call takes five virtual seconds. Without the shared chain the fast store's calls
    // would land between the slow read and the slow write.
    co_await scheduler.sleepFor(std::chrono::seconds(5));
    co_return QVariant();
  });
  fastChannel.setNativeHandler([&events](const QString& method, const QVariant&) -> QVariant {
    events.push_back("fast " + method.toStdString());
    return QVariant();
  });
  MethodChannelLocalePreferenceStore slow(chain, preferences, slowChannel);
  MethodChannelLocalePreferenceStore fast(chain, preferences, fastChannel);
  // Both are called before the scheduler runs; the order of these two lines is the order expected
  // in events, and the later save's "fr" is the tag that stays.
  auto first = observe(slow.saveLocaleTag("de"));
  auto second = observe(fast.saveLocaleTag("fr"));
  scheduler.runUntilIdle();
  ASSERT_TRUE(first->done && second->done);
  EXPECT_EQ(events, std::vector<std::string>({"slow readLocaleCode", "slow writeLocaleCode", "fast readLocaleCode",
                                              "fast writeLocaleCode"}));
  EXPECT_EQ(preferences.getString("zelvane.locale.tag"), std::optional<std::string>("fr"));
}

// The root's chain outlives a store. An operation whose turn comes after its
// store is gone does not start (no channel call, no preference touched), the
// chain goes on to the next store's operation, and the callers of the gone
// store are never resumed.
TEST(LocalePreferenceStoreLifetimeTest, AnOperationQueuedWhenItsStoreGoesNeverStartsAndTheChainGoesOn) {
  VirtualScheduler scheduler;
  auto chain = std::make_shared<LocalePreferenceChain>();
  InMemoryPreferencesStore preferences;
  FakeMethodChannel goneChannel("zelvane/preferences");
  FakeMethodChannel nextChannel("zelvane/preferences");
  const auto answer = [](const QString& method, const QVariant&) -> QVariant {
    return method == "readLocaleCode" ? QVariant(QString("de")) : QVariant();
  };
  goneChannel.setNativeHandler(answer);
  nextChannel.setNativeHandler(answer);
  // Held in an optional so that reset can destroy the store at a chosen moment.
  std::optional<MethodChannelLocalePreferenceStore> gone;
  gone.emplace(chain, preferences, goneChannel);
  auto read = observe(gone->readLocaleTag());
  auto save = observe(gone->saveLocaleTag("fr"));
  auto entry = observe(gone->savePendingProfileLocale({"fr", "pre-auth"}));
  // The three operations above are on the chain but none has reached the channel, as the empty
  // call list at the end shows.
  gone.reset();
  MethodChannelLocalePreferenceStore next(chain, preferences, nextChannel);
  auto nextRead = observe(next.readLocaleTag());

  scheduler.runUntilIdle();

  EXPECT_TRUE(goneChannel.calls().empty());
  EXPECT_FALSE(read->done);
  EXPECT_FALSE(save->done);
  EXPECT_FALSE(entry->done);
  ASSERT_TRUE(nextRead->done);
  EXPECT_EQ(nextRead->value, std::optional<std::optional<std::string>>(std::optional<std::string>("de")));
  // "de" comes from the next store adopting the native code; "fr" here would mean that the gone
  // store's save had run.
  EXPECT_EQ(preferences.getString(kTag), std::optional<std::string>("de"));
  EXPECT_EQ(preferences.getString(kProfileSync), std::nullopt);
}

// An operation waiting for the channel when its store goes stops where the
// channel answers: it makes no further call and writes nothing, and the next
// operation of the chain runs.
TEST(LocalePreferenceStoreLifetimeTest, AnOperationWaitingForTheChannelWhenItsStoreGoesStopsThere) {
  VirtualScheduler scheduler;
  auto chain = std::make_shared<LocalePreferenceChain>();
  InMemoryPreferencesStore preferences;
  FakeMethodChannel slowChannel("zelvane/preferences");
  FakeMethodChannel nextChannel("zelvane/preferences");
  slowChannel.setAsyncNativeHandler([&scheduler](QString method, QVariant) -> QCoro::Task<QVariant> {
    co_await scheduler.sleepFor(std::chrono::seconds(1));
    co_return method == "readLocaleCode" ? QVariant(QString("de")) : QVariant();
  });
  nextChannel.setNativeHandler([](const QString&, const QVariant&) -> QVariant { return QVariant(); });
  std::optional<MethodChannelLocalePreferenceStore> gone;
  gone.emplace(chain, preferences, slowChannel);
  auto save = observe(gone->saveLocaleTag("fr"));
  scheduler.settle();  // its turn: the read of the native code waits for its answer
  // Only readLocaleCode has been sent and its reply is a virtual second away, so the store goes
  // between the read and the write of the same save.
  ASSERT_EQ(slowChannel.calls().size(), 1u);
  gone.reset();
  MethodChannelLocalePreferenceStore next(chain, preferences, nextChannel);
  auto nextSave = observe(next.saveLocaleTag("en"));

  scheduler.runUntilIdle();

  // The reply arrives, but the flag is checked before writeLocaleCode is sent, so no second call
  // follows and "fr" is not stored.
  EXPECT_EQ(slowChannel.calls().size(), 1u);
  EXPECT_FALSE(save->done);
  ASSERT_TRUE(nextSave->done);
  EXPECT_FALSE(nextSave->error);
  // The read and the write of the next save, which shows that the stopped operation released the
  // chain.
  EXPECT_EQ(nextChannel.calls().size(), 2u);
  EXPECT_EQ(preferences.getString(kTag), std::optional<std::string>("en"));
  EXPECT_EQ(preferences.getString(kPending), std::nullopt);
}

}  // namespace
}  // namespace zelvane
