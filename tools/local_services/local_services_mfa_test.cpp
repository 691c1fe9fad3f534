// The profile page's multi-factor section against zelvane-local-services as
// a child process: a signed-up account enrols a TOTP factor through the
// section, the section verifies it with a code this test computes from the
// factor's secret (RFC 6238 over OpenSSL's HMAC-SHA1, on the system clock the
// child also uses), and the account's hand-off then lists the factor. Its
// removal needs a current code of it: the service refuses to remove it for a
// session below aal2, the section (at aal2 since the enrolment) removes
// nothing when its code dialog is cancelled or answered with a wrong code,
// and removes it with the code the child printed.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QThread>

#include <algorithm>
#include <deque>
#include <functional>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/auth/hosted/zelvane_supabase_auth_client.h"
#include "app/auth/hosted/zelvane_supabase_auth_exception.h"
#include "app/core/async/run_to_completion.h"
#include "app/core/async/scheduler.h"
#include "app/core/clock.h"
#include "app/settings/mfa/mfa_section.h"
#include "tests/support/local_services_process.h"
#include "tools/local_services/local_services_totp.h"

namespace zelvane {
namespace {

using test::LocalServicesLine;
using test::LocalServicesProcess;
using test::totpAt;

constexpr std::uint16_t kFirstPort = 28240;
constexpr char kPublishableKey[] = "sb_publishable_fakeHostedAuthKey0123456789ABCDEFGHIJ";
constexpr char kEmail[] = "mfa-owner@example.com";
constexpr char kPassword[] = "Correct-horse-battery-42";

// Turns the event loop until `done` holds or 10 s passed.
bool waitFor(const std::function<bool()>& done) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > 10000) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

// The newest code the child printed for the factor (at its enrolment, then
// every 30 s) while it is the code of the current step with a second of it
// left; else the next one it prints. Should its prints all fall in the last
// second of a step, the code of the next step, computed as the child computes
// it (which the test checked against its print).
std::string currentPrintedCode(LocalServicesProcess& services, const std::string& factorId, const std::string& secret) {
  for (int print = 0; print < 2; ++print) {
    std::optional<std::string> newest;
    for (const LocalServicesLine& line : services.lines()) {
      const bool ofFactor =
          line.kind == LocalServicesLine::Kind::totpEnrolled || line.kind == LocalServicesLine::Kind::totpCode;
      if (ofFactor && line.subject == factorId) newest = line.code;
    }
    const std::int64_t now = QDateTime::currentSecsSinceEpoch();
    if (newest && *newest == totpAt(secret, now) && now % 30 < 29) return *newest;
    services.waitForTotpCode(factorId, services.lines().size());
  }
  while (QDateTime::currentSecsSinceEpoch() % 30 >= 27) QThread::msleep(200);
  return totpAt(secret, QDateTime::currentSecsSinceEpoch());
}

bool factorListed(ZelvaneSupabaseAuthClient& client, const ZelvaneSupabaseAuthSession& session,
                  const std::string& factorId) {
  const ZelvaneSupabaseMfaHandoff handoff = runToCompletion(client.createMfaHandoff(session));
  const auto& factors = handoff.verifiedFactors();
  return std::any_of(factors.begin(), factors.end(),
                     [&factorId](const ZelvaneSupabaseMfaFactor& factor) { return factor.id == factorId; });
}

TEST(LocalServicesMfa, TheSectionEnrolsVerifiesAndRemovesATotpFactorOnlyWithItsCode) {
  LocalServicesProcess::Options options;
  options.program = ZELVANE_LOCAL_SERVICES_FILE;
  options.firstPort = kFirstPort;
  LocalServicesProcess services(options);

  RealScheduler scheduler;
  SystemClock clock;
  auto client = std::make_shared<ZelvaneSupabaseAuthClient>(
      ZelvaneSupabaseAuthConfig::fromValues(services.hostedAuthUrl(), kPublishableKey, "", "app.zelvane.example"),
      scheduler, clock);
  const std::optional<ZelvaneSupabaseAuthSession> signedUp =
      runToCompletion(client->signUpWithPassword(kEmail, kPassword));
  ASSERT_TRUE(signedUp.has_value());

  std::vector<QString> snacks;
  std::vector<std::int64_t> handedOver;
  MfaSectionInputs inputs;
  inputs.languageCode = QStringLiteral("en");
  inputs.profileEmail = QString::fromLatin1(kEmail);
  inputs.authenticationGeneration = 1;
  inputs.currentAuthenticationGeneration = [] { return std::int64_t{1}; };
  inputs.clearInvalidatedAuthenticationAttempt = [](std::optional<std::string>) -> QCoro::Task<void> { co_return; };
  inputs.authClient = client;
  inputs.session = std::make_shared<const ZelvaneSupabaseAuthSession>(*signedUp);
  inputs.rememberSession = [&handedOver](ZelvaneSupabaseAuthSession, std::int64_t generation) -> QCoro::Task<void> {
    handedOver.push_back(generation);
    co_return;
  };
  // The removal dialog's answers, one per opening; none: cancelled.
  std::deque<std::function<std::optional<std::string>()>> removalCodes;
  int removalPrompts = 0;
  inputs.dialogs.promptForRemovalCode = [&removalCodes, &removalPrompts](
                                            MfaProfileCopy, bool) -> QCoro::Task<std::optional<std::string>> {
    ++removalPrompts;
    std::optional<std::string> typed;
    if (!removalCodes.empty()) {
      typed = removalCodes.front()();
      removalCodes.pop_front();
    }
    co_return typed;
  };
  inputs.showSnack = [&snacks](const QString& message) { snacks.push_back(message); };
  MfaSection section(std::move(inputs));
  ASSERT_TRUE(waitFor([&] { return !section.loading(); }));
  EXPECT_FALSE(section.mfaEnabled());
  EXPECT_TRUE(snacks.empty());

  const std::size_t linesBefore = services.lines().size();
  section.startEnrollment();
  ASSERT_TRUE(waitFor([&] { return !section.busy(); }));
  ASSERT_TRUE(section.enrolling()) << (snacks.empty() ? "" : snacks.back().toStdString());
  const std::string secret = section.form()->secret().toStdString();
  const std::string factorId = section.pendingFactor()->id;
  ASSERT_FALSE(secret.empty());

  // The child prints the factor's code of the moment; ours agrees with it
  // (or with the step next to it, should the two readings straddle a step).
  const std::optional<LocalServicesLine> printed = services.waitForLine(
      [&](const LocalServicesLine& line) {
        return line.kind == LocalServicesLine::Kind::totpEnrolled && line.subject == factorId;
      },
      linesBefore);
  ASSERT_TRUE(printed.has_value());
  const std::int64_t printedAt = QDateTime::currentSecsSinceEpoch();
  EXPECT_TRUE(printed->code == totpAt(secret, printedAt) || printed->code == totpAt(secret, printedAt - 30))
      << printed->code;

  // Away from the end of a step, so the child reads the same step.
  while (QDateTime::currentSecsSinceEpoch() % 30 >= 27) QThread::msleep(200);
  section.form()->verify(QString::fromStdString(totpAt(secret, QDateTime::currentSecsSinceEpoch())));
  ASSERT_TRUE(waitFor([&] { return !section.busy() && !section.loading(); }));
  ASSERT_FALSE(snacks.empty());
  EXPECT_EQ(snacks.back(), "MFA enabled.");
  EXPECT_EQ(handedOver, std::vector<std::int64_t>{1});
  EXPECT_EQ(section.session()->authenticatorAssuranceLevel(), ZelvaneSupabaseAuthenticatorAssuranceLevel::aal2);
  ASSERT_TRUE(section.mfaEnabled());
  EXPECT_EQ(section.handoff()->verifiedFactors().front().id, factorId);

  // The service keeps a verified factor from a session that did not prove it.
  const ZelvaneSupabaseAuthSession aal1 = runToCompletion(client->signInWithPassword(kEmail, kPassword));
  ASSERT_EQ(aal1.authenticatorAssuranceLevel(), ZelvaneSupabaseAuthenticatorAssuranceLevel::aal1);
  try {
    runToCompletion(client->unenrollMfaFactor(factorId, aal1));
    ADD_FAILURE() << "the factor was removed at aal1";
  } catch (const ZelvaneSupabaseAuthException& error) {
    EXPECT_EQ(error.text(), "ZelvaneSupabaseAuthException(422) /auth/v1/factors/" + factorId +
                                ": AAL2 required to unenroll verified factor");
    EXPECT_EQ(error.code(), "insufficient_aal");
  }
  EXPECT_TRUE(factorListed(*client, aal1, factorId));

  // The section holds an aal2 session, yet without the factor's code it removes nothing.
  const std::vector<std::function<std::optional<std::string>()>> refused = {
      [] { return std::optional<std::string>(); },
      [&secret] { return std::optional<std::string>(totpAt(secret, QDateTime::currentSecsSinceEpoch() - 90)); },
  };
  const std::vector<std::vector<QString>> snacksAfter = {{"MFA enabled."},
                                                         {"MFA enabled.", "Invalid code. Try again."}};
  for (std::size_t i = 0; i < refused.size(); ++i) {
    SCOPED_TRACE(i == 0 ? "cancelled" : "a wrong code");
    removalCodes = {refused[i]};
    section.confirmDisable();
    ASSERT_TRUE(waitFor([&] { return removalPrompts == static_cast<int>(i) + 1 && !section.busy(); }));
    EXPECT_EQ(snacks, snacksAfter[i]);
    EXPECT_TRUE(section.mfaEnabled());
    EXPECT_TRUE(factorListed(*client, aal1, factorId));
  }

  // The code the child printed: verified with the factor, then the factor goes.
  const std::string printedCode = currentPrintedCode(services, factorId, secret);
  removalCodes = {[printedCode] { return std::optional<std::string>(printedCode); }};
  section.confirmDisable();
  ASSERT_TRUE(waitFor([&] { return snacks.size() == 3 && !section.busy() && !section.loading(); }));
  EXPECT_EQ(snacks.back(), "MFA disabled.");
  EXPECT_FALSE(section.mfaEnabled());
  EXPECT_EQ(handedOver, (std::vector<std::int64_t>{1, 1}));
  EXPECT_FALSE(factorListed(*client, aal1, factorId));
  section.dispose();
}

}  // namespace
}  // namespace zelvane
