// The multi-factor section over the real hosted-auth client and the fake
// hosted authentication service (real HTTP over loopback), the service's
// TOTP steps on a fixed virtual clock; the root's callbacks and the three
// dialogs are scripted and recorded here.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/auth/hosted/zelvane_supabase_auth_client.h"
#include "app/core/async/run_to_completion.h"
#include "app/core/async/scheduler.h"
#include "app/core/clock_fake.h"
#include "app/settings/mfa/mfa_section.h"
#include "tests/support/hosted_auth/fake_hosted_auth_server.h"

namespace zelvane::test {

inline constexpr const char* kMfaEmail = "owner@example.com";
inline constexpr const char* kMfaPassword = "Correct-horse-1";
inline constexpr const char* kMfaOtherEmail = "someone@example.com";

struct MfaSectionRig {
  // A scripted answer of a dialog: computed when the dialog is shown.
  using CodeAnswer = std::function<std::optional<std::string>()>;

  MfaSectionRig()
      : server(clock),
        client(std::make_shared<ZelvaneSupabaseAuthClient>(
            ZelvaneSupabaseAuthConfig::fromValues(server.baseUrl(), server.publishableKey(), "", "app.zelvane.example"),
            scheduler, clock)) {
    userId = server.addUser(kMfaEmail, kMfaPassword);
    server.addUser(kMfaOtherEmail, kMfaPassword);
  }

  // ---- The service's side, set up directly through the client.

  ZelvaneSupabaseAuthSession signIn(const std::string& email = kMfaEmail) {
    return runToCompletion(client->signInWithPassword(email, kMfaPassword));
  }
  // The current code of the factor's secret on the fake's clock.
  std::string codeNow() const { return FakeHostedAuthServer::totpCode(secret, clock.now().secondsSinceEpoch()); }
  // Enrols and verifies a factor for the session; answers the aal2 session.
  ZelvaneSupabaseAuthSession enrolVerifiedFactor(const ZelvaneSupabaseAuthSession& session) {
    const ZelvaneSupabaseTotpEnrollment enrollment = runToCompletion(client->enrollTotpFactor("Phone", session));
    secret = enrollment.secret;
    const ZelvaneSupabaseMfaChallenge challenge =
        runToCompletion(client->createMfaChallenge(enrollment.factor.id, session));
    return runToCompletion(client->verifyMfaChallenge(challenge.id, codeNow(), enrollment.factor.id, session));
  }

  // ---- The section.

  MfaSectionInputs inputs(std::optional<ZelvaneSupabaseAuthSession> session) {
    MfaSectionInputs made;
    made.languageCode = languageCode;
    made.profileEmail = profileEmail;
    made.authenticationGeneration = generation;
    made.currentAuthenticationGeneration = [this] { return generation; };
    made.clearInvalidatedAuthenticationAttempt = [this](std::optional<std::string> user) -> QCoro::Task<void> {
      cleanups.push_back(std::move(user));
      co_return;
    };
    made.authClient = client;
    if (session) made.session = std::make_shared<const ZelvaneSupabaseAuthSession>(*session);
    made.rememberSession = [this](ZelvaneSupabaseAuthSession given, std::int64_t at) -> QCoro::Task<void> {
      remembered.emplace_back(given.accessToken(), at);
      if (duringHandOver) duringHandOver();
      co_return;
    };
    made.dialogs.promptForReauth = [this](MfaProfileCopy, QString email,
                                          bool) -> QCoro::Task<std::optional<MfaReauthInput>> {
      reauthPrompts.push_back(email);
      if (duringReauthPrompt) duringReauthPrompt();
      std::optional<std::string> typed;
      if (!passwords.empty()) {
        typed = passwords.front();
        passwords.pop_front();
      }
      if (!typed) co_return std::nullopt;
      co_return MfaReauthInput(*typed);
    };
    made.dialogs.promptForCode = scriptedCodeDialog(codes, codePrompts, duringCodePrompt);
    made.dialogs.promptForRemovalCode = scriptedCodeDialog(removalCodes, removalPrompts, duringRemovalPrompt);
    made.showSnack = [this](const QString& message) { snacks.push_back(message); };
    return made;
  }

  // A code dialog that counts its openings, runs `during` and answers the next of `answers` (none: cancelled).
  static std::function<QCoro::Task<std::optional<std::string>>(MfaProfileCopy, bool)> scriptedCodeDialog(
      std::deque<CodeAnswer>& answers, int& prompts, std::function<void()>& during) {
    return [&answers, &prompts, &during](MfaProfileCopy, bool) -> QCoro::Task<std::optional<std::string>> {
      ++prompts;
      if (during) during();
      std::optional<std::string> typed;
      if (!answers.empty()) {
        typed = answers.front()();
        answers.pop_front();
      }
      co_return typed;
    };
  }

  void open(std::optional<ZelvaneSupabaseAuthSession> session) {
    section = std::make_unique<MfaSection>(inputs(std::move(session)));
    settle();
  }

  // Turns the event loop until the section is neither busy nor loading for
  // a few turns in a row (or 10 s passed).
  void settle() {
    QElapsedTimer timer;
    timer.start();
    int quiet = 0;
    while (quiet < 5 && timer.elapsed() < 10000) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
      quiet = section && (section->busy() || section->loading()) ? 0 : quiet + 1;
    }
  }

  // The requests the service received since the last clear, as "METHOD path".
  std::vector<std::string> requestLines() const {
    std::vector<std::string> lines;
    for (const auto& request : server.requests()) {
      lines.push_back(request.method + " " + request.target.substr(0, request.target.find('?')));
    }
    return lines;
  }
  bool received(const std::string& line) const {
    const std::vector<std::string> lines = requestLines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }

  FakeClock clock{UtcInstant::fromSeconds(1'700'000'000)};
  RealScheduler scheduler;
  FakeHostedAuthServer server;
  std::shared_ptr<ZelvaneSupabaseAuthClient> client;
  std::string userId;
  std::string secret;

  QString languageCode = QStringLiteral("en");
  QString profileEmail = QString::fromLatin1(kMfaEmail);
  std::int64_t generation = 7;

  std::deque<std::optional<std::string>> passwords;
  std::deque<CodeAnswer> codes;
  std::deque<CodeAnswer> removalCodes;
  std::function<void()> duringReauthPrompt;
  std::function<void()> duringCodePrompt;
  std::function<void()> duringRemovalPrompt;
  std::function<void()> duringHandOver;

  std::vector<QString> reauthPrompts;
  int codePrompts = 0;
  int removalPrompts = 0;
  std::vector<QString> snacks;
  std::vector<std::optional<std::string>> cleanups;
  std::vector<std::pair<std::string, std::int64_t>> remembered;

  std::unique_ptr<MfaSection> section;
};

}  // namespace zelvane::test
