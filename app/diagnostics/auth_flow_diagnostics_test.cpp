/*
 * Checks the authentication trace by comparing the exact text lines it writes. A fixture swaps the
 * process-wide line writer for one that appends to a vector; each test then begins observations,
 * emits or reports against them, and compares what arrived. Whole lines are compared, so a
 * missing, extra or reordered key fails. The writer and the current observation are shared by the
 * whole process, so the fixture restores the one and clears the other after each test. The failure
 * reporter, the pairing owner and the lifecycle sink are driven the same way, since their lines
 * end in the same writer.
 */
#include "app/diagnostics/auth_flow_diagnostics.h"

#include <gtest/gtest.h>

#include <QString>
#include <QtGlobal>

#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/core/async/with_timeout.h"
#include "app/core/errors.h"
#include "app/platform/http_client.h"
#include "app/platform/method_channel.h"
#include "app/storage/zelvane_native_authentication_lifecycle.h"

namespace zelvane {
namespace {

// Collects the lines while it exists and restores the writer afterwards.
class CapturedLines {
 public:
  // The installed lambda holds this object's address, so the object has to stay in place until its
  // destructor has put the old writer back.
  CapturedLines()
      : previous_(setZelvaneAuthFlowLineWriter([this](std::string_view line) { lines.emplace_back(line); })) {}
  // Runs before the members are destroyed, so no line can reach the vector after it is gone.
  ~CapturedLines() { setZelvaneAuthFlowLineWriter(std::move(previous_)); }
  // A copy would restore the old writer a second time while the lambda still pointed at the first
  // object. Declaring this also leaves the class without an implicit move.
  CapturedLines(const CapturedLines&) = delete;
  CapturedLines& operator=(const CapturedLines&) = delete;

  // Declared before previous_, because the initialiser of previous_ already installs the writer
  // that appends here; in the other order a line could reach an unconstructed vector.
  std::vector<std::string> lines;

 private:
  ZelvaneAuthFlowLineWriter previous_;
};

// TearDown clears the slot by replacement: a temporary owner begins an observation of its own,
// which displaces whatever the test left there, and closing it while it is current leaves the slot
// empty.
class AuthFlowDiagnosticsTest : public ::testing::Test {
 protected:
  // No observation of an earlier test may stay current.
  void TearDown() override { ZelvanePairingObservationOwner(nullptr).close(); }
  // Built before the test body and destroyed after TearDown, so the old writer comes back even
  // when an assertion ends the body early.
  CapturedLines captured;
};

// Adds the fixed prefix with its one space, so expectations spell out only the JSON object.
std::string line(const std::string& json) { return "ZELVANE_AUTH_FLOW " + json; }

TEST_F(AuthFlowDiagnosticsTest, WritesTheLineWithItsKeysInTheFixedOrder) {
  auto observation = beginZelvaneAuthFlowObservation();
  // The example of a session challenge refused with 403 "MFA required".
  emitZelvaneAuthFlowDiagnostic(observation, ZelvaneAuthFlowOutcome::response, ZelvaneAuthFlowStage::z2BootstrapPost,
                                {.httpStatus = 403,
                                 .requestFamily = ZelvaneAuthFlowZ2RequestFamily::sessionChallenge,
                                 .purpose = ZelvaneAuthFlowZ2Purpose::issueSession,
                                 .errorCode = ZelvaneAuthFlowZ2ErrorCode::mfaRequired});
  // Every optional key, set in the opposite order.
  ZelvaneAuthFlowDiagnosticDetails all;
  // The assignments run from the last key to the first, while the expected line below starts with
  // errorCategory and ends with dialogExit.
  all.dialogExit = ZelvaneAuthFlowDialogExit::routeClosed;
  all.emailOtpFailure = ZelvaneAuthFlowEmailOtpFailure::attemptsExhausted;
  all.errorCode = ZelvaneAuthFlowZ2ErrorCode::level2RecoveryRequired;
  all.purpose = ZelvaneAuthFlowZ2Purpose::registerRecovery;
  all.requestFamily = ZelvaneAuthFlowZ2RequestFamily::deviceRegistration;
  all.lifecycle = ZelvaneAuthFlowLifecycle::hidden;
  // A set optional holding false must still be written; testing the value instead of its presence
  // would lose this key.
  all.generationChanged = false;
  all.httpStatus = 599;
  all.errorCategory = ZelvaneAuthFlowErrorCategory::superseded;
  emitZelvaneAuthFlowDiagnostic(observation, ZelvaneAuthFlowOutcome::missingMaterials,
                                ZelvaneAuthFlowStage::pairingVaultUnlock, all);
  // Without details only stage and outcome remain, with no empty or null keys.
  emitZelvaneAuthFlowDiagnostic(observation, ZelvaneAuthFlowOutcome::start, ZelvaneAuthFlowStage::login);

  EXPECT_EQ(captured.lines,
            (std::vector<std::string>{
                line(R"({"stage":"z2BootstrapPost","outcome":"response","httpStatus":403,)"
                     R"("requestFamily":"sessionChallenge","purpose":"issueSession","errorCode":"mfaRequired"})"),
                line(R"({"stage":"pairingVaultUnlock","outcome":"missingMaterials","errorCategory":"superseded",)"
                     R"("httpStatus":599,"generationChanged":false,"lifecycle":"hidden",)"
                     R"("requestFamily":"deviceRegistration","purpose":"registerRecovery",)"
                     R"("errorCode":"level2RecoveryRequired","emailOtpFailure":"attemptsExhausted",)"
                     R"("dialogExit":"routeClosed"})"),
                line(R"({"stage":"login","outcome":"start"})"),
            }));
}

TEST_F(AuthFlowDiagnosticsTest, WritesOnlyStatusesFrom100To599) {
  auto observation = beginZelvaneAuthFlowObservation();
  // Each limit is tried from both sides, 99 against 100 and 599 against 600. The value -403 would
  // pass if the sign were dropped before the range check.
  const struct {
    std::int64_t status;
    bool written;
  } cases[] = {{99, false}, {100, true}, {599, true}, {600, false}, {-403, false}, {0, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    // The six cases share one observation, which its budget of 64 allows, so only the captured
    // text needs resetting.
    captured.lines.clear();
    // The second key shows that a status out of range drops only itself: the line is still written
    // and the rest of it stays intact.
    emitZelvaneAuthFlowDiagnostic(observation, ZelvaneAuthFlowOutcome::response, ZelvaneAuthFlowStage::z7FactorPost,
                                  {.httpStatus = c.status, .generationChanged = true});
    // The fragment carries its own trailing comma: status 100 gives "httpStatus":100, before the
    // next key, and status 99 gives nothing, so the expected object is well formed either way.
    const std::string status = c.written ? R"("httpStatus":)" + std::to_string(c.status) + "," : "";
    EXPECT_EQ(captured.lines, std::vector<std::string>{line(R"({"stage":"z7FactorPost","outcome":"response",)" +
                                                            status + R"("generationChanged":true})")});
  }
}

TEST_F(AuthFlowDiagnosticsTest, EachObservationWritesAtMost64Lines) {
  auto observation = beginZelvaneAuthFlowObservation();
  EXPECT_EQ(observation->remainingLines(), 64);
  // A line that cannot be written still counts, and the failure stays inside.
  setZelvaneAuthFlowLineWriter([](std::string_view) { throw std::runtime_error("log unavailable"); });
  // This is call 1 of the 64. The throwing writer produces no captured text, yet the budget falls
  // to 63.
  EXPECT_NO_THROW(
      emitZelvaneAuthFlowDiagnostic(observation, ZelvaneAuthFlowOutcome::start, ZelvaneAuthFlowStage::login));
  // Installs a second capturing writer, as the fixture's own was dropped when the throwing one
  // replaced it. The fixture still restores the writer it saved at construction.
  setZelvaneAuthFlowLineWriter([this](std::string_view text) { captured.lines.emplace_back(text); });
  // The counter starts at 2 because the failed write was call 1. After call i there are i - 1
  // captured lines, so call 64 brings 63, and call 65 finds the budget spent and leaves 63.
  for (int i = 2; i <= 65; ++i) {
    emitZelvaneAuthFlowDiagnostic(observation, ZelvaneAuthFlowOutcome::changed, ZelvaneAuthFlowStage::lifecycle,
                                  {.lifecycle = ZelvaneAuthFlowLifecycle::paused});
    EXPECT_EQ(captured.lines.size(), static_cast<std::size_t>(i <= 64 ? i - 1 : 63)) << "call " << i;
  }
  EXPECT_EQ(observation->remainingLines(), 0);
  // A new observation has its own budget.
  auto next = beginZelvaneAuthFlowObservation();
  emitZelvaneAuthFlowDiagnostic(next, ZelvaneAuthFlowOutcome::start, ZelvaneAuthFlowStage::login);
  // The 63 lines from the loop plus one from the new observation; the total matches the budget
  // only by coincidence.
  EXPECT_EQ(captured.lines.size(), 64u);
}

TEST_F(AuthFlowDiagnosticsTest, OnlyTheCurrentObservationWrites) {
  // No observation is current here either, so merely comparing the argument with the slot would
  // match null with null. A null observation has to be refused on its own account.
  emitZelvaneAuthFlowDiagnostic(nullptr, ZelvaneAuthFlowOutcome::start, ZelvaneAuthFlowStage::login);
  auto older = beginZelvaneAuthFlowObservation();
  auto newer = beginZelvaneAuthFlowObservation();
  EXPECT_EQ(currentZelvaneAuthFlowObservation(), newer);
  // Beginning the newer observation took the slot, so this one is silenced although the test still
  // holds it and its budget is untouched.
  emitZelvaneAuthFlowDiagnostic(older, ZelvaneAuthFlowOutcome::finished, ZelvaneAuthFlowStage::login);
  EXPECT_TRUE(captured.lines.empty());
  EXPECT_EQ(older->remainingLines(), 64);  // a silenced line takes no budget
  emitZelvaneAuthFlowDiagnostic(newer, ZelvaneAuthFlowOutcome::finished, ZelvaneAuthFlowStage::login);
  EXPECT_EQ(captured.lines, std::vector<std::string>{line(R"({"stage":"login","outcome":"finished"})")});
}

TEST_F(AuthFlowDiagnosticsTest, DefaultWriterIsTheDebugOutput) {
  // Static because Qt takes the message handler as a plain function pointer, which a capturing
  // lambda cannot become.
  static std::vector<std::string> messages;
  // The vector outlives the test, so a repeated run in the same process would otherwise start with
  // old messages.
  messages.clear();
  auto previousHandler = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
    // Keeps info messages only, so a Qt warning or debug message arriving meanwhile does not
    // disturb the comparison.
    if (type == QtInfoMsg) messages.push_back(text.toStdString());
  });
  // The empty writer selects the default. What comes back is the fixture's capturing writer, which
  // is reinstalled below so that the fixture can then undo its own change.
  auto previousWriter = setZelvaneAuthFlowLineWriter({});
  // The observation is begun while the arguments are evaluated, so it is already current when the
  // emitting function checks it.
  emitZelvaneAuthFlowDiagnostic(beginZelvaneAuthFlowObservation(), ZelvaneAuthFlowOutcome::changed,
                                ZelvaneAuthFlowStage::backgroundPurge, {.generationChanged = true});
  setZelvaneAuthFlowLineWriter(std::move(previousWriter));
  qInstallMessageHandler(previousHandler);
  EXPECT_EQ(messages, std::vector<std::string>{
                          line(R"({"stage":"backgroundPurge","outcome":"changed","generationChanged":true})")});
}

TEST_F(AuthFlowDiagnosticsTest, EnumerationNamesAreExact) {
  std::string stages;
  // Casting from the position pins the declaration order as well as the spelling. The bound is a
  // literal: 50 stages are positions 0 to 49, and a stage appended later is checked only once the
  // bound and the expected text grow with it. Each name is followed by a space, hence the trailing
  // space in the expectation.
  for (int i = 0; i < 50; ++i) stages += std::string(authFlowName(static_cast<ZelvaneAuthFlowStage>(i))) + " ";
  EXPECT_EQ(stages,
            "login awaitOriginalError emailDialog emailResolver challengeSignature z2BootstrapPost lifecycle "
            "backgroundPurge nativeAuthenticationInvalidation nativeSecurityInvalidation pairingCompletion "
            "pairingOnPaired pairingRouteScrub pairingVaultPassword pairingVaultUnlock pairingAuthorityMount "
            "pairingAuthorityReadback pairingKeyAuthorityCompletion pairingTicketStage z7ChallengeProof "
            "z7ChallengePost z7OperationProof z7OperationPost z7FactorProof z7FactorPost z7ReserveSigning "
            "z7ReserveSend z7ReserveParse z7ReserveBinding z7ReserveValidation z7CompletionSigning z7CompletionSend "
            "z7CompletionValidation z7RecipientReadKey z7RecipientOpen z7RecipientEnvelopeDecode z7RecipientExpiry "
            "z7RecipientBinding z7RecipientEcdh z7RecipientHkdf z7RecipientAad z7RecipientGcm "
            "z7RecipientPlaintextValidation z7WrapperPrepare z7JournalPersist z7ShareAPrepare z7ShareADrand "
            "z7ShareAFfiOpen z7ShareAEncrypt z7ShareADecode ");
  std::string outcomes;
  for (int i = 0; i < 13; ++i) outcomes += std::string(authFlowName(static_cast<ZelvaneAuthFlowOutcome>(i))) + " ";
  EXPECT_EQ(outcomes,
            "start ready sent response success failure finished cancelled supplied changed staleSession "
            "authorizationRequired missingMaterials ");
  std::string categories;
  for (int i = 0; i < 12; ++i) {
    categories += std::string(authFlowName(static_cast<ZelvaneAuthFlowErrorCategory>(i))) + " ";
  }
  EXPECT_EQ(categories,
            "api authentication configuration format invalidated other platform protocol state superseded timeout "
            "transport ");
  // Collects the six smaller enumerations in one string. The word unknown appears twice in it, as
  // a purpose and as an error code.
  std::string rest;
  for (int i = 0; i < 4; ++i) rest += std::string(authFlowName(static_cast<ZelvaneAuthFlowZ2RequestFamily>(i))) + " ";
  for (int i = 0; i < 8; ++i) rest += std::string(authFlowName(static_cast<ZelvaneAuthFlowZ2Purpose>(i))) + " ";
  for (int i = 0; i < 7; ++i) rest += std::string(authFlowName(static_cast<ZelvaneAuthFlowZ2ErrorCode>(i))) + " ";
  for (int i = 0; i < 5; ++i) rest += std::string(authFlowName(static_cast<ZelvaneAuthFlowEmailOtpFailure>(i))) + " ";
  for (int i = 0; i < 3; ++i) rest += std::string(authFlowName(static_cast<ZelvaneAuthFlowDialogExit>(i))) + " ";
  for (int i = 0; i < 5; ++i) rest += std::string(authFlowName(static_cast<ZelvaneAuthFlowLifecycle>(i))) + " ";
  EXPECT_EQ(rest,
            "deviceChallenge deviceRegistration sessionChallenge sessionIssue "
            "registerInitial pairDevice rebind registerRecovery issueSession passwordRekey keyAuthority unknown "
            "forbidden mfaRequired emailConfirmationRejected emailConfirmationLocked level2RecoveryRequired "
            "accountClosureInProgress unknown "
            "unavailable cancelled invalid expired attemptsExhausted "
            "submitAction cancelAction routeClosed "
            "resumed inactive hidden paused detached ");
  // Names read back to their members.
  for (int i = 0; i < 50; ++i) {
    // Every stage must read back to itself, because the lifecycle sink receives its stages as
    // text.
    const auto stage = static_cast<ZelvaneAuthFlowStage>(i);
    EXPECT_EQ(zelvaneAuthFlowStageFromName(authFlowName(stage)), stage);
  }
  // Matching is case-sensitive: login is a member, Login is not.
  EXPECT_FALSE(zelvaneAuthFlowStageFromName("Login").has_value());
  EXPECT_FALSE(zelvaneAuthFlowOutcomeFromName("").has_value());
}

// --- Failure reporter --------------------------------------------------------------------

TEST_F(AuthFlowDiagnosticsTest, ReporterDerivesTheCategoryFromTheError) {
  // Transport failures are split by kind: a timeout counts as timeout, a refused connection as
  // other. The last two rows have no std::exception to inspect, one being a thrown int and one a
  // null pointer, and both must still yield a category.
  const struct {
    const char* name;
    std::exception_ptr error;
    const char* category;
  } cases[] = {
      {"invalidated attempt", std::make_exception_ptr(ZelvaneAuthenticationAttemptInvalidatedException()),
       "invalidated"},
      {"platform channel",
       std::make_exception_ptr(MethodChannelException(MethodChannelException::Kind::platformError, "E", "m")),
       "platform"},
      {"missing plugin",
       std::make_exception_ptr(MethodChannelException(MethodChannelException::Kind::missingPlugin, "", "m")),
       "platform"},
      {"format", std::make_exception_ptr(FormatException("bad")), "format"},
      {"json parser",
       [] {
         try {
           // The lone brace is incomplete JSON, so the library throws its own parse error. Should
           // it ever be accepted, the null pointer returned below would classify as other and fail
           // this row.
           auto parsed = nlohmann::json::parse("{");
           (void)parsed;
         } catch (...) {
           return std::current_exception();
         }
         return std::exception_ptr();
       }(),
       "format"},
      {"state", std::make_exception_ptr(StateError("no")), "state"},
      {"time-out", std::make_exception_ptr(AsyncTimeoutException(std::chrono::seconds(60))), "timeout"},
      {"transport time-out",
       std::make_exception_ptr(HttpTransportException(HttpTransportException::Kind::timeout, "slow")), "timeout"},
      {"transport refused",
       std::make_exception_ptr(HttpTransportException(HttpTransportException::Kind::connectionFailed, "x")), "other"},
      {"argument", std::make_exception_ptr(ArgumentError("a", "b")), "other"},
      {"not an exception", std::make_exception_ptr(42), "other"},
      {"no error", std::exception_ptr(), "other"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    captured.lines.clear();
    // Each row gets a fresh reporter, since one reports only once, and a fresh observation, which
    // becomes current by replacing that of the row before.
    ZelvaneAuthFlowFailureObserver reporter(beginZelvaneAuthFlowObservation(), ZelvaneAuthFlowStage::z7ReserveParse);
    reporter.report(c.error);
    EXPECT_EQ(captured.lines, std::vector<std::string>{line(R"({"stage":"z7ReserveParse","outcome":"failure",)"
                                                            R"("errorCategory":")" +
                                                            std::string(c.category) + R"("})")});
  }
  // The same classification for an error given by reference.
  EXPECT_EQ(zelvaneAuthFlowErrorCategoryOf(static_cast<const std::exception&>(StateError("x"))),
            ZelvaneAuthFlowErrorCategory::state);
}

TEST_F(AuthFlowDiagnosticsTest, ReporterWritesOnceUnderTheStageItReached) {
  auto observation = beginZelvaneAuthFlowObservation();
  ZelvaneAuthFlowFailureObserver reporter(observation, ZelvaneAuthFlowStage::z7RecipientReadKey);
  // Opening a sealed factor moves the stage along before each step.
  reporter.setStage(ZelvaneAuthFlowStage::z7RecipientBinding);
  // The stages are not set in declaration order. The reporter imposes none and keeps just the
  // latest, here z7RecipientEnvelopeDecode.
  reporter.setStage(ZelvaneAuthFlowStage::z7RecipientExpiry);
  reporter.setStage(ZelvaneAuthFlowStage::z7RecipientAad);
  reporter.setStage(ZelvaneAuthFlowStage::z7RecipientEnvelopeDecode);
  reporter.report(FormatException("envelope"));
  // Dropped although it names another category: the first failure is the one that counts, and
  // later ones are taken as its consequences.
  reporter.report(StateError("later"), ZelvaneAuthFlowErrorCategory::protocol);
  EXPECT_TRUE(reporter.hasReported());

  // A reporter made from a spent one reports once, with the given category and status.
  auto send = reporter.forStage(ZelvaneAuthFlowStage::z7ReserveSend);
  EXPECT_FALSE(send.hasReported());
  // A plain runtime_error would be classified as other, so the expected transport shows that a
  // given category wins over the derived one.
  send.report(std::make_exception_ptr(std::runtime_error("reset")), ZelvaneAuthFlowErrorCategory::transport, 503);
  send.report(std::make_exception_ptr(std::runtime_error("reset")), ZelvaneAuthFlowErrorCategory::transport, 503);

  EXPECT_EQ(captured.lines,
            (std::vector<std::string>{
                line(R"({"stage":"z7RecipientEnvelopeDecode","outcome":"failure","errorCategory":"format"})"),
                line(R"({"stage":"z7ReserveSend","outcome":"failure","errorCategory":"transport","httpStatus":503})"),
            }));

  // Without an observation a reporter stays silent (and is still spent).
  ZelvaneAuthFlowFailureObserver silent(nullptr, ZelvaneAuthFlowStage::z7ShareADrand);
  silent.report(StateError("x"));
  EXPECT_TRUE(silent.hasReported());
  EXPECT_EQ(captured.lines.size(), 2u);
}

// --- Pairing observation owner ---------------------------------------------------------

TEST_F(AuthFlowDiagnosticsTest, PairingOwnerBeginsAndEndsItsObservation) {
  // Only the address matters, as the owner keeps it for comparison; the value is not read.
  int rootState = 0;
  auto earlier = beginZelvaneAuthFlowObservation();
  ZelvanePairingObservationOwner owner(&rootState);
  EXPECT_EQ(owner.rootState(), &rootState);
  ASSERT_TRUE(owner.observation());
  EXPECT_EQ(currentZelvaneAuthFlowObservation(), owner.observation());
  EXPECT_EQ(owner.observation()->pairingOwner(), &owner);
  EXPECT_EQ(owner.observation()->remainingLines(), 64);
  // Constructing the owner replaces the earlier observation without tying it to the owner.
  EXPECT_EQ(earlier->pairingOwner(), nullptr);

  emitZelvaneAuthFlowDiagnostic(owner.observation(), ZelvaneAuthFlowOutcome::start,
                                ZelvaneAuthFlowStage::pairingCompletion);
  owner.close();
  EXPECT_TRUE(owner.isClosed());
  EXPECT_EQ(currentZelvaneAuthFlowObservation(), nullptr);
  // The owner still hands out its observation after closing, but the slot is empty, so this line
  // is dropped and only start is expected.
  emitZelvaneAuthFlowDiagnostic(owner.observation(), ZelvaneAuthFlowOutcome::success,
                                ZelvaneAuthFlowStage::pairingCompletion);
  EXPECT_EQ(captured.lines, std::vector<std::string>{line(R"({"stage":"pairingCompletion","outcome":"start"})")});
}

TEST_F(AuthFlowDiagnosticsTest, ClosingAReplacedPairingOwnerKeepsTheNewerObservation) {
  // Holds the owner, not its observation, and on the heap so that the test can destroy it at a
  // chosen point.
  auto observation = std::make_unique<ZelvanePairingObservationOwner>(nullptr);
  // Shares ownership of the observation, so its back-reference can still be read after the owner
  // is destroyed.
  const auto kept = observation->observation();
  auto newer = beginZelvaneAuthFlowObservation();
  observation->close();
  // The second call must change nothing, and neither call may clear the slot, since it now holds
  // another observation.
  observation->close();
  EXPECT_EQ(currentZelvaneAuthFlowObservation(), newer);
  // An owner that goes away leaves no dangling back-reference.
  observation.reset();
  EXPECT_EQ(kept->pairingOwner(), nullptr);
}

// --- Native authentication lifecycle adapter ---------------------------------------------

TEST_F(AuthFlowDiagnosticsTest, LifecycleInvalidationsReachTheCurrentObservation) {
  // The sink looks up the current observation at each call, so this one lifecycle object is silent
  // before an observation begins and traced afterwards.
  ZelvaneNativeAuthenticationLifecycle lifecycle(zelvaneAuthFlowDiagnosticSink());
  lifecycle.invalidate();  // no observation: nothing
  // The returned pointer is discarded; the slot's own reference keeps the observation alive for
  // the calls below.
  beginZelvaneAuthFlowObservation();
  lifecycle.invalidate();
  auto sink = zelvaneAuthFlowDiagnosticSink();
  sink("nativeSecurityInvalidation", "changed");
  // One unknown name is enough to drop the whole line: here the stage is unknown, in the next call
  // the outcome.
  sink("notAStage", "changed");
  sink("lifecycle", "notAnOutcome");
  EXPECT_EQ(captured.lines, (std::vector<std::string>{
                                line(R"({"stage":"nativeAuthenticationInvalidation","outcome":"changed"})"),
                                line(R"({"stage":"nativeSecurityInvalidation","outcome":"changed"})"),
                            }));
}

}  // namespace
}  // namespace zelvane
