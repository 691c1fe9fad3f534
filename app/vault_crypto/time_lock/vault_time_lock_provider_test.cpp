/*
 * Checks the provider from three sides: the pure round arithmetic, the whole path through the real
 * native library, and the refusal of bad input, relay replies and library replies. A fixture joins
 * the provider to a fake relay over a real Qt HTTP client, while a fake clock and a virtual
 * scheduler control the time. Where the library's own work does not matter, scripted bindings
 * answer in its place and write to a log that outlives them, so calls and frees can be counted
 * after the provider is gone. Failures are compared by text, which also fixes the order of the
 * checks: a case that reaches a later step shows that step's message.
 */
#include "app/vault_crypto/time_lock/vault_time_lock_provider.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdlib>
#include <cstring>
#include <deque>

#include <gtest/gtest.h>

#include "app/core/async/run_to_completion.h"
#include "app/core/async/scheduler_fake.h"
#include "app/core/base64.h"
#include "app/core/clock_fake.h"
#include "app/core/hex.h"
#include "app/core/iso8601.h"
#include "app/diagnostics/auth_flow_diagnostics.h"
#include "app/platform/http_client.h"
#include "app/vault_crypto/sensitive_bytes.h"
#include "app/vault_crypto/vault_local_package_key.h"
#include "tests/support/drand/fake_drand_relay.h"

namespace zelvane {
namespace {

using namespace std::chrono_literals;

// Adding one day of 28,800 rounds gives 628613 + 28800 = 657413, the target round written out as a
// literal in many expectations below, so this value cannot change alone.
constexpr std::int64_t kClockRound = 628613;  // one day before the published beacon's round

// Gives the first instant of the round, so a clock set to it reads back exactly that round through
// drandQuicknetRoundAt.
UtcInstant instantOfRound(std::int64_t round) { return vaultTimeLockNotBeforeUtc(round); }

// Building a std::string from a null pointer is undefined, so an unset variable becomes an empty
// path. The tests that need the real library assert that the path is not empty, and so they fail
// instead of being skipped.
std::string realLibraryPath() {
  const char* path = std::getenv("ZELVANE_TLOCK_LIBRARY");
  return path == nullptr ? std::string() : std::string(path);
}

// Turns a task's outcome into one string, so that failures and successes can stand in the same
// table. The task's value is dropped. An exception that is not a ZelvaneException is not caught
// here and fails the test.
template <typename T>
std::string failureText(QCoro::Task<T> task) {
  try {
    runToCompletion(std::move(task), 20s);
  } catch (const ZelvaneException& e) {
    return e.text();
  }
  return "no failure";
}

// Adds the prefix that the exception's constructor puts before the message. It is meant for
// comparison with text(); message() comes without the prefix.
std::string unavailableText(std::string message) { return "VaultTimeLockProviderUnavailableException: " + message; }

// Gives 32 consecutive values, the length of a secret: bytesOf(7) is 7, 8 and so on up to 38. As
// the bytes differ from one another, a shifted or shortened copy does not compare equal.
Bytes bytesOf(std::uint8_t seed) {
  Bytes bytes(32);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(seed + i);
  return bytes;
}

// Replies as a script says and counts what it was handed and what it freed.
class ScriptedTlockBindings final : public ZelvaneTlockNativeBindings {
 public:
  // Kept outside the bindings and shared with the fixture, because the provider opens new bindings
  // for every operation and counts held inside them would be lost.
  struct Log {
    int encryptCalls = 0;
    int decryptCalls = 0;
    // Counts non-null replies only. A null reply leaves nothing to free, so this equals `freed`
    // even when a table contains a null case.
    int allocated = 0;
    int freed = 0;
    Bytes lastKey;
    std::uint64_t lastRound = 0;
    std::string lastNetwork;
  };
  // An empty optional as reply stands for a null pointer from the library. `opened` holds the
  // bytes that decrypt writes to the caller's buffer; encrypt ignores it.
  ScriptedTlockBindings(std::shared_ptr<Log> log, std::optional<std::string> reply, Bytes opened = {})
      : log_(std::move(log)), reply_(std::move(reply)), opened_(std::move(opened)) {}

  char* encrypt(const std::uint8_t* key, std::size_t keyLength, std::uint64_t targetRound,
                const char* drandNetwork) override {
    ++log_->encryptCalls;
    // Copies the key, because the buffer belongs to the caller and may be gone when the test looks
    // at the log.
    log_->lastKey.assign(key, key + keyLength);
    log_->lastRound = targetRound;
    log_->lastNetwork = drandNetwork;
    return give();
  }
  char* decrypt(const std::uint8_t*, std::size_t, std::uint64_t round, const char* drandNetwork, const std::uint8_t*,
                std::size_t, std::int64_t, std::uint8_t* shareOut, std::size_t shareOutLength) override {
    ++log_->decryptCalls;
    log_->lastRound = round;
    log_->lastNetwork = drandNetwork;
    // The smaller of the two lengths keeps the copy inside the caller's buffer. The bytes are
    // written whatever the reply says, so a reply that reports failure can arrive together with a
    // filled buffer.
    if (!opened_.empty()) std::memcpy(shareOut, opened_.data(), std::min(shareOutLength, opened_.size()));
    return give();
  }
  void stringFree(char* text) override {
    ++log_->freed;
    // Matches strdup in give(), which allocates with malloc; delete would be the wrong way to
    // release the text.
    std::free(text);
  }

 private:
  // Hands out a new heap copy for each call, which the provider must return through stringFree.
  // The count goes up only after the null case has left.
  char* give() {
    if (!reply_.has_value()) return nullptr;
    ++log_->allocated;
    return strdup(reply_->c_str());
  }
  std::shared_ptr<Log> log_;
  std::optional<std::string> reply_;
  Bytes opened_;
};

class TimeLockProviderTest : public ::testing::Test {
 protected:
  // The clock starts at the first instant of round 628613, so a relay whose latest round is set to
  // kClockRound agrees with it exactly.
  TimeLockProviderTest() : clock_(instantOfRound(kClockRound)), http_(scheduler_) {}

  // Without an opener the provider loads the library at libraryPath. An absent relay means the
  // fake one, whereas an empty string is passed on as a real setting, which the relay test needs
  // for its "is required" case.
  std::unique_ptr<NativeLibraryVaultTimeLockProvider> provider(
      NativeLibraryVaultTimeLockProvider::BindingsOpener opener = {}, std::string libraryPath = realLibraryPath(),
      std::optional<std::string> relay = std::nullopt) {
    VaultTimeLockProviderSettings settings{relay.value_or(relay_.baseUrl()), std::move(libraryPath)};
    return std::make_unique<NativeLibraryVaultTimeLockProvider>(http_, clock_, settings, std::move(opener));
  }

  // Bindings that answer every call with `reply`.
  NativeLibraryVaultTimeLockProvider::BindingsOpener scripted(std::optional<std::string> reply, Bytes opened = {}) {
    // The lambda captures a copy of the shared pointer and not the fixture, so each bindings
    // object it makes holds its own share of the log.
    auto log = log_;
    return [log, reply, opened]() { return std::make_unique<ScriptedTlockBindings>(log, reply, opened); };
  }

  ZelvaneAuthFlowFailureObserver observer_{nullptr, ZelvaneAuthFlowStage::z7ShareAPrepare};
  FakeDrandRelay relay_;
  FakeClock clock_;
  // Must stay declared before http_, which takes it in its constructor. Members are built in
  // declared order and destroyed in reverse, so the client also goes first.
  VirtualScheduler scheduler_;
  QtHttpClient http_;
  std::shared_ptr<ScriptedTlockBindings::Log> log_ = std::make_shared<ScriptedTlockBindings::Log>();
};

// ---- Round arithmetic

TEST(TimeLockRounds, RoundTimesAndTargetsFollowTheQuicknetClock) {
  // Rounds count from 1, so round 1 falls on the genesis second itself.
  EXPECT_EQ(formatIso8601Utc(vaultTimeLockNotBeforeUtc(1)), "2023-08-23T15:09:27.000Z");
  // 999,999 periods of 3 s are 2,999,997 s, which is 34 days, 17:19:57 after genesis.
  EXPECT_EQ(formatIso8601Utc(vaultTimeLockNotBeforeUtc(1000000)), "2023-09-27T08:29:24.000Z");
  // The blanks and capitals show that the network name is normalized before it is compared.
  EXPECT_EQ(formatIso8601Utc(vaultTimeLockNotBeforeUtc(657413, " QuickNet ")), "2023-09-15T11:00:03.000Z");
  // 10 + 30 * 28800 = 864010.
  EXPECT_EQ(vaultTimeLockTargetRound(10, 30), 864010);
  EXPECT_EQ(vaultTimeLockTargetRound(kClockRound, 1), 657413);
  EXPECT_EQ(drandQuicknetRoundAt(vaultTimeLockNotBeforeUtc(657413)), 657413);
  // One microsecond short of the next round: 2.999999 s divided by 3 rounds down to 0, so the
  // round stays the same. At 3 s it moves on by one.
  EXPECT_EQ(drandQuicknetRoundAt(vaultTimeLockNotBeforeUtc(657413) + 2999999us), 657413);
  EXPECT_EQ(drandQuicknetRoundAt(vaultTimeLockNotBeforeUtc(657413) + 3s), 657414);
}

TEST(TimeLockRounds, RefusesRoundsFrequenciesAndNetworksOutsideTheirRange) {
  // A number out of range gives an argument error, while an unknown network gives the provider's
  // own exception. The line break in "default\nnet" becomes a blank, so a name echoed in a message
  // cannot split it over two lines.
  const std::vector<std::pair<std::function<void()>, std::string>> cases = {
      {[] { vaultTimeLockTargetRound(0, 30); },
       "Invalid argument(s) (currentRound): Current drand round must be positive."},
      {[] { vaultTimeLockTargetRound(10, 0); },
       "Invalid argument(s) (frequencyDays): Heartbeat frequency must be positive."},
      {[] { vaultTimeLockNotBeforeUtc(0); }, "Invalid argument(s) (targetRound): Target drand round must be positive."},
      {[] { vaultTimeLockNotBeforeUtc(5, "mainnet"); },
       unavailableText("Z7 Share A requires drand quicknet, got mainnet.")},
      {[] { normalizeDrandNetwork("default\nnet"); }, unavailableText("Unsupported drand network: default net.")},
  };
  for (const auto& [call, text] : cases) {
    try {
      call();
      ADD_FAILURE() << "no failure for " << text;
    } catch (const ZelvaneException& e) {
      EXPECT_EQ(e.text(), text);
    }
  }
  // The run of CR and LF characters shrinks to one blank, not one for each character, and the ends
  // are trimmed.
  EXPECT_EQ(sanitizeTimeLockErrorText("\t a\r\n\r\nb\tc \n"), "a b c");
}

TEST(TimeLockRounds, ShareAConstructionChecksEveryInvariant) {
  // 64 bytes is the smallest size accepted. The refused sizes below lie one byte outside the range
  // on either side, 63 and 16,385.
  const std::string armored = base64UrlEncodeUnpadded(Bytes(64, 'a'));
  EXPECT_NO_THROW(Z7TimeLockedShareA::create("DRAND_QUICKNET_V1", 7, vaultTimeLockNotBeforeUtc(7), armored));
  // Each case changes one argument of the accepted call above: the scheme, the time (that of round
  // 8 for round 7), the size at both ends, and the padding.
  const std::vector<std::function<void()>> refused = {
      [&] { Z7TimeLockedShareA::create("DRAND_MAINNET_V1", 7, vaultTimeLockNotBeforeUtc(7), armored); },
      [&] { Z7TimeLockedShareA::create("DRAND_QUICKNET_V1", 7, vaultTimeLockNotBeforeUtc(8), armored); },
      [&] {
        Z7TimeLockedShareA::create("DRAND_QUICKNET_V1", 7, vaultTimeLockNotBeforeUtc(7),
                                   base64UrlEncodeUnpadded(Bytes(63, 'a')));
      },
      [&] {
        Z7TimeLockedShareA::create("DRAND_QUICKNET_V1", 7, vaultTimeLockNotBeforeUtc(7),
                                   base64UrlEncodeUnpadded(Bytes(16385, 'a')));
      },
      [&] { Z7TimeLockedShareA::create("DRAND_QUICKNET_V1", 7, vaultTimeLockNotBeforeUtc(7), armored + "="); },
  };
  for (const auto& call : refused) {
    try {
      call();
      ADD_FAILURE() << "accepted";
    } catch (const VaultTimeLockProviderUnavailableException& e) {
      // The message is the same for each of these refusals, so a caller cannot learn from it which
      // check failed.
      EXPECT_EQ(e.message(), "Z7 Share A time-lock material is invalid.");
    }
  }
}

// ---- Through the real library and the fake relay

TEST_F(TimeLockProviderTest, AShareLocksToThePublishedRoundAndOpensAtItsTime) {
  ASSERT_FALSE(realLibraryPath().empty());
  // With the latest round at 628613 and a frequency of one day, the share locks to 657413, the
  // round whose published signature can open it later.
  relay_.setLatestRound(kClockRound);
  auto timeLock = provider();
  SensitiveBytes share(bytesOf(7));
  const Z7TimeLockedShareA locked = runToCompletion(timeLock->timeLockShareA(observer_, 1, share), 20s);
  EXPECT_EQ(locked.round(), 657413);
  EXPECT_EQ(locked.scheme(), "DRAND_QUICKNET_V1");
  EXPECT_EQ(formatIso8601Utc(locked.notBefore()), "2023-09-15T11:00:03.000Z");
  EXPECT_FALSE(observer_.hasReported());
  // Locking needs just this one request, as the target round is worked out from the latest one.
  EXPECT_EQ(relay_.requestTargets(), std::vector<std::string>{"/v2/beacons/quicknet/rounds/latest"});

  // A second early: refused without a request.
  clock_.set(locked.notBefore() - 1s);
  EXPECT_EQ(failureText(timeLock->openTimeLockedShare(locked.ciphertext(), locked.scheme(), locked.notBefore(),
                                                      locked.round())),
            unavailableText("The quicknet time-lock is not currently openable."));
  EXPECT_EQ(relay_.requestCount(), 1u);

  // The limit is inclusive: at exactly notBefore the share may be opened.
  clock_.set(locked.notBefore());
  const std::unique_ptr<SensitiveBytes> opened = runToCompletion(
      timeLock->openTimeLockedShare(locked.ciphertext(), locked.scheme(), locked.notBefore(), locked.round()), 20s);
  // Copies the bytes out of the span, so the result does not depend on the holder's memory after
  // use() has returned. The lambda has no captures that its coroutine frame could outlive.
  auto readBytes = [](std::span<std::uint8_t> bytes) -> QCoro::Task<Bytes> {
    co_return Bytes(bytes.begin(), bytes.end());
  };
  EXPECT_EQ(runToCompletion(opened->use(readBytes)), bytesOf(7));
  EXPECT_EQ(relay_.requestTargets().back(), "/v2/beacons/quicknet/rounds/657413");
}

TEST_F(TimeLockProviderTest, TheVaultKeyLocksThroughTheRealLibrary) {
  ASSERT_FALSE(realLibraryPath().empty());
  relay_.setLatestRound(kClockRound);
  const VaultLocalPackageKey key = VaultLocalPackageKey::fromBytes(bytesOf(1), "z1.kvault.v1.test");
  const VaultTimeLockMaterials materials = runToCompletion(provider()->timeLockVaultKey(1, key), 20s);
  EXPECT_EQ(materials.timeLockRound, 657413);
  EXPECT_EQ(materials.drandNetwork, "drand-quicknet");
  // rfind with position 0 tests for a prefix. The vault key's ciphertext is kept as the library's
  // armored text, whereas a Share A's ciphertext is base64url.
  EXPECT_EQ(materials.timeLockCiphertext.rfind("-----BEGIN AGE ENCRYPTED FILE-----", 0), 0u);
}

TEST_F(TimeLockProviderTest, TheLatestRoundMustAgreeWithTheClock) {
  SensitiveBytes share(bytesOf(3));
  // The tolerance of 100 rounds is inclusive and holds in both directions, so 628713 and 628513
  // pass while 628714 and 628512 do not.
  const std::vector<std::pair<std::int64_t, bool>> cases = {
      {kClockRound, true},        {kClockRound + 100, true},  {kClockRound - 100, true},
      {kClockRound + 101, false}, {kClockRound - 101, false}, {1, false},
  };
  for (const auto& [latest, accepted] : cases) {
    relay_.setLatestRound(latest);
    // A new observer for each case, since a refusal moves its stage and would otherwise show in
    // the next case.
    ZelvaneAuthFlowFailureObserver observer(nullptr, ZelvaneAuthFlowStage::z7ShareAPrepare);
    // The null reply serves as a marker: its message can appear only after the clock check has let
    // the round through.
    auto timeLock = provider(scripted(std::nullopt));
    const std::string text = failureText(timeLock->timeLockShareA(observer, 1, share));
    if (accepted) {
      // It went on to the library, which answered null.
      EXPECT_EQ(text, unavailableText("Native tlock provider returned a null response.")) << latest;
    } else {
      EXPECT_EQ(text, unavailableText("drand latest round does not match the clock.")) << latest;
      EXPECT_EQ(observer.stage(), ZelvaneAuthFlowStage::z7ShareADrand);
    }
  }
  // The three accepted rounds reached the library and the three refused ones did not.
  EXPECT_EQ(log_->encryptCalls, 3);
}

TEST_F(TimeLockProviderTest, RefusesLatestRoundRepliesOfTheWrongShape) {
  const VaultLocalPackageKey key = VaultLocalPackageKey::fromBytes(bytesOf(1), "z1.kvault.v1.test");
  const std::string mustBePositive =
      unavailableText("drand latest round response field \"round\" must be a positive integer.");
  // The two long integers are 2^64 and 2^63, the latter one more than a signed 64-bit integer can
  // hold; both must be refused and not wrapped. A number with a fraction is refused, but 628613.0
  // is whole and goes on to the library. Text that is not JSON gives a FormatException, not the
  // provider's exception.
  const std::vector<std::tuple<int, std::string, std::string>> cases = {
      {503, "{}", unavailableText("drand latest round fetch failed: HTTP 503.")},
      {200, "[628613]", unavailableText("drand latest round response must be a JSON object.")},
      {200, "nonsense", "FormatException: drand latest round response is not JSON."},
      {200, "{\"round\":0}", mustBePositive},
      {200, "{\"round\":-4}", mustBePositive},
      {200, "{\"round\":628613.5}", mustBePositive},
      {200, "{\"round\":\"628613\"}", mustBePositive},
      {200, "{\"round\":18446744073709551616}", mustBePositive},
      {200, "{\"round\":9223372036854775808}", mustBePositive},
      {200, "{\"round\":1e30}", mustBePositive},
      {200, "{\"round\":628613.0}", unavailableText("Native tlock provider returned a null response.")},
  };
  for (const auto& [status, body, text] : cases) {
    relay_.setLatestBody(status, body);
    EXPECT_EQ(failureText(provider(scripted(std::nullopt))->timeLockVaultKey(30, key)), text) << body;
  }
}

// Fixes the order of steps: the frequency is checked when the target round is computed, after the
// relay was asked and before the key reaches the library.
TEST_F(TimeLockProviderTest, AFrequencyOfZeroFailsAfterTheLatestRoundWasRead) {
  relay_.setLatestRound(kClockRound);
  const VaultLocalPackageKey key = VaultLocalPackageKey::fromBytes(bytesOf(1), "z1.kvault.v1.test");
  EXPECT_EQ(failureText(provider(scripted(std::nullopt))->timeLockVaultKey(0, key)),
            "Invalid argument(s) (frequencyDays): Heartbeat frequency must be positive.");
  EXPECT_EQ(relay_.requestCount(), 1u);
  EXPECT_EQ(log_->encryptCalls, 0);
}

TEST_F(TimeLockProviderTest, AStalledLatestRoundIsCutOffAfterSixtySeconds) {
  relay_.stallLatest();
  const VaultLocalPackageKey key = VaultLocalPackageKey::fromBytes(bytesOf(1), "z1.kvault.v1.test");
  // observe() starts the task without waiting for its end, so the test can move the virtual time
  // while the request hangs.
  auto outcome = observe(provider(scripted(std::nullopt))->timeLockVaultKey(30, key));
  QElapsedTimer wait;
  wait.start();
  // The request has to reach the relay before the virtual time moves, or the test would not be
  // about a stalled reply. The wait itself runs on real time and ends after 5 seconds.
  while (relay_.requestCount() == 0 && wait.elapsed() < 5000)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  // 59 s must leave the task pending and one more second must end it, which places the cut-off at
  // 60 s from below and above.
  scheduler_.advanceBy(59s);
  QCoreApplication::processEvents();
  EXPECT_FALSE(outcome->done);
  scheduler_.advanceBy(1s);
  while (!outcome->done && wait.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  ASSERT_TRUE(outcome->done);
  try {
    std::rethrow_exception(outcome->error);
  } catch (const VaultTimeLockProviderUnavailableException& e) {
    // Compares only the start of the message, so transport details after "timeout" are left open.
    EXPECT_EQ(e.message().rfind("drand latest round fetch failed: HttpTransportException: timeout", 0), 0u)
        << e.message();
  }
}

// Opens a share locked to the published round, with the relay answering as told.
class BeaconReplyTest : public TimeLockProviderTest {
 protected:
  // Fills in everything but the beacon with accepted values, so a failure points to the relay's
  // reply. The 200 bytes of 'x' are no real ciphertext; they satisfy the encoding and size checks,
  // and the scripted bindings do not read them.
  std::string openText() {
    clock_.set(vaultTimeLockNotBeforeUtc(657413));
    const std::string armored = base64UrlEncodeUnpadded(Bytes(200, 'x'));
    return failureText(
        provider(scripted(std::string("{\"ok\":true}"), bytesOf(9)))
            ->openTimeLockedShare(armored, "DRAND_QUICKNET_V1", vaultTimeLockNotBeforeUtc(657413), 657413));
  }
};

TEST_F(BeaconReplyTest, RefusesBeaconsThatAreTooLargeMisspelledOrOfAnotherRound) {
  // Upper-case hex is refused, not converted, and a beacon for another round is refused before its
  // signature is used. The last case succeeds with the same share and bindings, which shows that
  // the refusals come from the beacon alone.
  const std::vector<std::pair<FakeDrandRelay::BeaconAnswer, std::string>> cases = {
      {FakeDrandRelay::BeaconAnswer::oversizedUndeclared,
       unavailableText("drand round signature response is too large.")},
      {FakeDrandRelay::BeaconAnswer::upperCaseHex, unavailableText("drand round signature response is invalid.")},
      {FakeDrandRelay::BeaconAnswer::otherRound, unavailableText("drand round signature response is invalid.")},
      {FakeDrandRelay::BeaconAnswer::published, "no failure"},
  };
  for (const auto& [answer, text] : cases) {
    relay_.setBeaconAnswer(answer);
    EXPECT_EQ(openText(), text);
  }
}

TEST_F(BeaconReplyTest, AStalledBeaconIsCutOffByItsTimeout) {
  relay_.setBeaconAnswer(FakeDrandRelay::BeaconAnswer::stalled);
  clock_.set(vaultTimeLockNotBeforeUtc(657413));
  const std::string armored = base64UrlEncodeUnpadded(Bytes(200, 'x'));
  auto outcome =
      observe(provider(scripted(std::string("{\"ok\":true}")))
                  ->openTimeLockedShare(armored, "DRAND_QUICKNET_V1", vaultTimeLockNotBeforeUtc(657413), 657413));
  QElapsedTimer wait;
  wait.start();
  while (relay_.requestCount() == 0 && wait.elapsed() < 5000)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  // 60 s is the default timeout of fetchDrandRoundSignature, which the opening path uses here.
  scheduler_.advanceBy(60s);
  while (!outcome->done && wait.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  ASSERT_TRUE(outcome->done);
  try {
    std::rethrow_exception(outcome->error);
  } catch (const VaultTimeLockProviderUnavailableException& e) {
    EXPECT_EQ(e.message().rfind("drand round signature fetch failed: HttpTransportException: timeout", 0), 0u);
  }
  // Without a signature the library is not asked to decrypt.
  EXPECT_EQ(log_->decryptCalls, 0);
}

TEST_F(TimeLockProviderTest, OpeningRefusesSharesThatAreNotOpenableBeforeAnyRequest) {
  clock_.set(vaultTimeLockNotBeforeUtc(657413));
  const std::string armored = base64UrlEncodeUnpadded(Bytes(200, 'x'));
  const UtcInstant notBefore = vaultTimeLockNotBeforeUtc(657413);
  const std::string notOpenable = unavailableText("The quicknet time-lock is not currently openable.");
  const std::string notCanonical = unavailableText("time-lock ciphertext must be canonical base64url.");
  // A wrong scheme, time or round gives "not currently openable", and a bad ciphertext gives the
  // base64url message, also when only its size is wrong. notBefore + 3s is the time of round
  // 657414, so it does not belong to round 657413.
  const std::vector<std::tuple<std::string, std::string, UtcInstant, std::int64_t, std::string>> cases = {
      {armored, "DRAND_MAINNET_V1", notBefore, 657413, notOpenable},
      {armored, "DRAND_QUICKNET_V1", notBefore + 3s, 657413, notOpenable},
      {armored, "DRAND_QUICKNET_V1", notBefore, 0, notOpenable},
      {armored + "=", "DRAND_QUICKNET_V1", notBefore, 657413, notCanonical},
      {base64UrlEncodeUnpadded(Bytes(63, 'x')), "DRAND_QUICKNET_V1", notBefore, 657413, notCanonical},
      {base64UrlEncodeUnpadded(Bytes(65537, 'x')), "DRAND_QUICKNET_V1", notBefore, 657413, notCanonical},
      {"", "DRAND_QUICKNET_V1", notBefore, 657413, notCanonical},
  };
  for (const auto& [text, scheme, time, round, expected] : cases) {
    EXPECT_EQ(
        failureText(provider(scripted(std::string("{\"ok\":true}")))->openTimeLockedShare(text, scheme, time, round)),
        expected);
  }
  // One relay serves the whole table, so a single request from any case would show here.
  EXPECT_EQ(relay_.requestCount(), 0u);
}

// A share of a round whose time is still ahead says from when it opens; a
// share that does not describe its round is refused as before.
TEST_F(TimeLockProviderTest, AShareOfARoundStillAheadSaysWhenItOpens) {
  clock_.set(vaultTimeLockNotBeforeUtc(657413));
  const std::string armored = base64UrlEncodeUnpadded(Bytes(200, 'x'));
  // An empty opensAt means that the plain provider exception is expected, which carries no opening
  // time.
  struct Case {
    UtcInstant notBefore;
    std::int64_t round;
    std::optional<UtcInstant> opensAt;
  };
  // The clock stands at round 657413. Round 657414 opens 3 s later and round 957413 opens 300,000
  // rounds, or 900,000 s, later. The last case pairs round 657415 with the time of 657414, so its
  // time cannot be relied on and none is reported.
  const Case cases[] = {
      {vaultTimeLockNotBeforeUtc(657414), 657414, vaultTimeLockNotBeforeUtc(657414)},
      {vaultTimeLockNotBeforeUtc(957413), 957413, vaultTimeLockNotBeforeUtc(957413)},
      {vaultTimeLockNotBeforeUtc(657414), 657415, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.round);
    std::optional<UtcInstant> opensAt;
    // The handler for the derived exception has to come first, or the base handler would take it
    // and opensAt would stay empty. Both carry the same text, so callers must tell them apart by
    // type.
    try {
      runToCompletion(provider(scripted(std::string("{\"ok\":true}")))
                          ->openTimeLockedShare(armored, "DRAND_QUICKNET_V1", c.notBefore, c.round));
      ADD_FAILURE() << "opened";
    } catch (const VaultTimeLockNotYetOpenException& e) {
      opensAt = e.notBefore();
      EXPECT_EQ(e.text(), unavailableText("The quicknet time-lock is not currently openable."));
    } catch (const VaultTimeLockProviderUnavailableException& e) {
      EXPECT_EQ(e.text(), unavailableText("The quicknet time-lock is not currently openable."));
    }
    EXPECT_EQ(opensAt, c.opensAt);
  }
  EXPECT_EQ(relay_.requestCount(), 0u);
}

// ---- Reply shapes through scripted bindings

TEST_F(TimeLockProviderTest, EncryptRepliesAreCheckedAndAlwaysFreed) {
  relay_.setLatestRound(kClockRound);
  // The 80 characters clear the 64-byte minimum, which "short" fails with its 5.
  const std::string good = std::string("{\"drandNetwork\":\"drand-quicknet\",\"ok\":true,\"timeLockCiphertext\":\"") +
                           std::string(80, 'A') + "\",\"timeLockRound\":657413}";
  // The replies go deeper step by step: null, JSON shape, "ok", the three fields, the binding to
  // round and network, and last the size. The reply with "short" has blanks around its network
  // name and still reaches the size check, so the name is trimmed first. The alias "quicknet" is
  // not accepted from the library, although normalizeDrandNetwork takes it.
  const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
      {std::nullopt, unavailableText("Native tlock provider returned a null response.")},
      {"[]", unavailableText("Native tlock provider response must be a JSON object.")},
      {"{\"ok\":false,\"error\":\"bad\\nkey\"}", unavailableText("Native tlock provider failed: bad key")},
      {"{\"ok\":false}", unavailableText("Native tlock provider failed: unknown error")},
      {"{\"ok\":\"yes\"}", unavailableText("Native tlock provider response field \"ok\" must be true.")},
      {"{\"ok\":true,\"timeLockCiphertext\":\" \",\"timeLockRound\":657413,\"drandNetwork\":\"drand-quicknet\"}",
       unavailableText("Native tlock provider response field \"timeLockCiphertext\" must be a string.")},
      {"{\"ok\":true,\"timeLockCiphertext\":\"x\",\"timeLockRound\":0,\"drandNetwork\":\"drand-quicknet\"}",
       unavailableText("Native tlock provider response field \"timeLockRound\" must be a positive int.")},
      {"{\"ok\":true,\"timeLockCiphertext\":\"x\",\"timeLockRound\":657413}",
       unavailableText("Native tlock provider response field \"drandNetwork\" must be a string.")},
      {"{\"ok\":true,\"timeLockCiphertext\":\"x\",\"timeLockRound\":657414,\"drandNetwork\":\"drand-quicknet\"}",
       unavailableText("Native Share A time-lock binding is invalid.")},
      {"{\"ok\":true,\"timeLockCiphertext\":\"x\",\"timeLockRound\":657413,\"drandNetwork\":\"quicknet\"}",
       unavailableText("Native Share A time-lock binding is invalid.")},
      {"{\"ok\":true,\"timeLockCiphertext\":\"short\",\"timeLockRound\":657413,\"drandNetwork\":\" drand-quicknet \"}",
       unavailableText("Z7 Share A time-lock ciphertext size is invalid.")},
      {good, "no failure"},
  };
  SensitiveBytes share(bytesOf(5));
  int calls = 0;
  for (const auto& [text, expected] : cases) {
    ZelvaneAuthFlowFailureObserver observer(nullptr, ZelvaneAuthFlowStage::z7ShareAPrepare);
    EXPECT_EQ(failureText(provider(scripted(text))->timeLockShareA(observer, 1, share)), expected)
        << text.value_or("null");
    // The observer must have reported exactly when the operation failed; a success leaves it
    // untouched.
    EXPECT_EQ(observer.hasReported(), expected != "no failure");
    ++calls;
  }
  EXPECT_EQ(log_->encryptCalls, calls);
  // Twelve calls give eleven texts, as the first reply is null. Each text must be freed, also when
  // its content is refused.
  EXPECT_EQ(log_->allocated, log_->freed);
  EXPECT_EQ(log_->lastKey, bytesOf(5));
  EXPECT_EQ(log_->lastRound, 657413u);
  EXPECT_EQ(log_->lastNetwork, "drand-quicknet");
  // Locking borrows the share: the same holder served all twelve cases and is still usable.
  EXPECT_FALSE(share.isDisposed());
}

TEST_F(TimeLockProviderTest, TheVaultKeyTimeLockChecksRoundAndNetwork) {
  relay_.setLatestRound(kClockRound);
  const VaultLocalPackageKey key = VaultLocalPackageKey::fromBytes(bytesOf(1), "z1.kvault.v1.test");
  // Either mismatch is enough for a refusal: round 600000 instead of the target 657413, or another
  // network under the right round.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"{\"ok\":true,\"timeLockCiphertext\":\"x\",\"timeLockRound\":600000,\"drandNetwork\":\"drand-quicknet\"}",
       unavailableText("Native vault-key time-lock binding is invalid.")},
      {"{\"ok\":true,\"timeLockCiphertext\":\"x\",\"timeLockRound\":657413,\"drandNetwork\":\"drand-mainnet\"}",
       unavailableText("Native vault-key time-lock binding is invalid.")},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(failureText(provider(scripted(text))->timeLockVaultKey(1, key)), expected);
  }
  // The ciphertext is kept as it came, blanks included, while the network name is trimmed. The
  // minimum size of Share A does not apply here, since three characters pass.
  const VaultTimeLockMaterials materials =
      runToCompletion(provider(scripted("{\"ok\":true,\"timeLockCiphertext\":\" t "
                                        "\",\"timeLockRound\":657413,\"drandNetwork\":\" drand-quicknet \"}"))
                          ->timeLockVaultKey(1, key));
  EXPECT_EQ(materials.timeLockCiphertext, " t ");
  EXPECT_EQ(materials.drandNetwork, "drand-quicknet");
}

TEST_F(TimeLockProviderTest, DecryptRepliesAreCheckedAndAlwaysFreed) {
  clock_.set(vaultTimeLockNotBeforeUtc(657413));
  const std::string armored = base64UrlEncodeUnpadded(Bytes(200, 'x'));
  // Success requires an object with "ok" set to true and nothing else: an extra field is refused
  // just like an empty object. The scripted bindings fill the output buffer in each case, so the
  // bytes must not be taken as opened until the reply has passed.
  const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
      {std::nullopt, unavailableText("Native tlock provider returned a null response.")},
      {"\"ok\"", unavailableText("Native tlock decrypt response must be a JSON object.")},
      {"{\"ok\":false}", unavailableText("Native tlock decrypt failed: unknown error")},
      {"{\"ok\":false,\"error\":\"too early\"}", unavailableText("Native tlock decrypt failed: too early")},
      {"{\"ok\":true,\"extra\":1}", unavailableText("Native tlock decrypt response is invalid.")},
      {"{}", unavailableText("Native tlock decrypt response is invalid.")},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(
        failureText(provider(scripted(text, bytesOf(2)))
                        ->openTimeLockedShare(armored, "DRAND_QUICKNET_V1", vaultTimeLockNotBeforeUtc(657413), 657413)),
        expected);
  }
  EXPECT_EQ(log_->decryptCalls, 6);
  // Five of the six replies are texts that had to be freed; the null one counts on neither side.
  EXPECT_EQ(log_->allocated, log_->freed);
}

// ---- Library and relay settings

TEST_F(TimeLockProviderTest, AMissingLibraryFailsEveryOperation) {
  relay_.setLatestRound(kClockRound);
  // Only this prefix is compared, because the loader's own error text follows it and differs
  // between the paths.
  const std::string prefix =
      "VaultTimeLockProviderUnavailableException: Native tlock library is not available. Build and package the native "
      "time-lock library before enabling heartbeat refresh. Native loader error: ";
  const VaultLocalPackageKey key = VaultLocalPackageKey::fromBytes(bytesOf(1), "z1.kvault.v1.test");
  SensitiveBytes share(bytesOf(1));
  // An absolute path without a file fails, and so do a bare name and a relative path. The system
  // loader would look up a bare name along its own search path, which the rule for absolute paths
  // rules out.
  for (const std::string& path : {std::string("/nonexistent/libzelvane_tlock_ffi.so"),
                                  std::string("libzelvane_tlock_ffi.so"), std::string("./libzelvane_tlock_ffi.so")}) {
    auto timeLock = provider({}, path);
    // The count is taken anew on each pass, because the later operations may add requests to the
    // same relay.
    const std::size_t requestsBefore = relay_.requestCount();
    EXPECT_EQ(failureText(timeLock->timeLockVaultKey(30, key)).rfind(prefix, 0), 0u) << path;
    // The vault key's library check comes before any request.
    EXPECT_EQ(relay_.requestCount(), requestsBefore);
    EXPECT_EQ(failureText(timeLock->timeLockShareA(observer_, 1, share)).rfind(prefix, 0), 0u);
    // Opening checks the time before it loads the library, so the clock must stand at the round's
    // time for the loader error to appear.
    clock_.set(vaultTimeLockNotBeforeUtc(657413));
    EXPECT_EQ(failureText(timeLock->openTimeLockedShare(base64UrlEncodeUnpadded(Bytes(200, 'x')), "DRAND_QUICKNET_V1",
                                                        vaultTimeLockNotBeforeUtc(657413), 657413))
                  .rfind(prefix, 0),
              0u);
    // Back to the starting round for the next path; otherwise the clock would be 28,800 rounds
    // ahead of the relay's latest round, far beyond the tolerance of 100.
    clock_.set(instantOfRound(kClockRound));
    relay_.setLatestRound(kClockRound);
  }
  EXPECT_NE(failureText(provider({}, "relative.so")->timeLockVaultKey(30, key)).find("not absolute"),
            std::string::npos);
}

TEST_F(TimeLockProviderTest, TheRelayMustBeHttpsOutsideLoopback) {
  const VaultLocalPackageKey key = VaultLocalPackageKey::fromBytes(bytesOf(1), "z1.kvault.v1.test");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", unavailableText("ZELVANE_DRAND_RELAY_URL is required")},
      {"http://drand.example.com", unavailableText("ZELVANE_DRAND_RELAY_URL must use https outside loopback")},
      {"http://10.0.2.2:8080", unavailableText("ZELVANE_DRAND_RELAY_URL must use https outside loopback")},
      {"ftp://drand.example.com", unavailableText("ZELVANE_DRAND_RELAY_URL must use https outside loopback")},
      {"https://user@drand.example.com", unavailableText("ZELVANE_DRAND_RELAY_URL is invalid")},
  };
  for (const auto& [url, expected] : cases) {
    // The scripted opener replaces the library path, which is passed only to reach the third
    // argument. Its null reply would give another message, so a match shows that the setting
    // failed first.
    EXPECT_EQ(failureText(provider(scripted(std::nullopt), realLibraryPath(), url)->timeLockVaultKey(30, key)),
              expected)
        << url;
  }
  // A base path is kept in front of the drand paths.
  relay_.setLatestRound(kClockRound);
  // The outcome is ignored, since the null reply makes the operation fail after the request has
  // been sent. What matters is the recorded target: the trailing slash must not lead to "//v2".
  failureText(provider(scripted(std::nullopt), realLibraryPath(), relay_.baseUrl() + "/")->timeLockVaultKey(1, key));
  EXPECT_EQ(relay_.requestTargets().back(), "/v2/beacons/quicknet/rounds/latest");
}

}  // namespace
}  // namespace zelvane
