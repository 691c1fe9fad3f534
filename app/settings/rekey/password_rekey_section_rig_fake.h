// For tests: the recovery-password section over scripted root and hosted-auth
// callbacks on virtual time. Each hosted-auth call takes one second, the
// transaction five; the rig records what was sent, handed over and cleaned
// up, and lets a test move the authentication generation at a chosen moment.
#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/auth/hosted/zelvane_supabase_auth_exception.h"
#include "app/auth/zelvane_z2_email_otp_completion.h"
#include "app/core/async/scheduler_fake.h"
#include "app/design/components/zds_snack_bar.h"
#include "app/key_authority/owner_key/z7_password_change_transaction.h"
#include "app/settings/rekey/password_rekey_section.h"

namespace zelvane::testing {

// Both the hosted-auth session and the device-bound session belong to this user by default. A test
// puts kRekeyOtherUser on one side to make the two disagree.
inline constexpr char kRekeyUser[] = "6f1d2c3b-4a59-4e8f-9d7c-1b2a3c4d5e6f";
inline constexpr char kRekeyOtherUser[] = "a0b1c2d3-e4f5-4a6b-8c7d-9e0f1a2b3c4d";
inline constexpr char kRekeySessionToken[] = "z2.ZGV2aWNl.Ym91bmQ";
// Differs from the bootstrap token on purpose, so the recorded change line shows which of the two
// device-bound sessions the transaction ran on.
inline constexpr char kRekeySettledSessionToken[] = "z2.cm90YXRlZA.c2V0dGxlZA";
// Access tokens whose payload claims {"aal":"aal1"} and {"aal":"aal2"}.
inline constexpr char kRekeyAal1Token[] = "eyJhbGciOiJIUzI1NiJ9.eyJhYWwiOiJhYWwxIn0.c2lnMQ";
inline constexpr char kRekeyAal2Token[] = "eyJhbGciOiJIUzI1NiJ9.eyJhYWwiOiJhYWwyIn0.c2lnMg";

inline ZelvaneSupabaseAuthSession rekeyHostedSession(const char* token, const char* userId) {
  return ZelvaneSupabaseAuthSession(token, "bearer", std::string("refresh-1"), std::nullopt,
                                    ZelvaneSupabaseUser{userId, "owner@example.org", {}});
}

inline ZelvaneSupabaseMfaFactor rekeyFactor(const char* id, const char* type, const char* status) {
  return ZelvaneSupabaseMfaFactor{id, type, status, std::nullopt};
}

// Holds the script and the record in one place. The callbacks read most members through `this` at
// call time, so a test can alter them between steps, even with a section already built. The rig
// must stay at its address and outlive each section made from it.
class PasswordRekeyRig {
 public:
  explicit PasswordRekeyRig(const char* language = "en") : language_(language) {}

  PasswordRekeyServices services() {
    PasswordRekeyServices out;
    // Matches the starting value of `generation`. A test that increments that member makes the
    // section see 7 against 8, which counts as a sign-out.
    out.authenticationGeneration = 7;
    out.currentAuthenticationGeneration = [this] { return generation; };
    out.clearInvalidatedAttempt = [this](std::string userId) -> QCoro::Task<void> {
      cleanedUp.push_back(userId);
      co_return;
    };
    // Copied when services() runs: a later change to `signedIn` or `session` reaches only a
    // section made afterwards.
    if (signedIn) out.session = std::make_shared<const ZelvaneSupabaseAuthSession>(session);
    // The coroutine finds `this` through the lambda object, not through its own frame, so the
    // services holding this function must outlive a suspended call.
    out.ensureBootstrapped = [this]() -> QCoro::Task<std::optional<ZelvaneRuntimeSession>> {
      // Recorded before the wait here and in the other steps, so `sent` keeps call order and also
      // lists calls that then fail.
      sent.push_back("bootstrap");
      co_await scheduler.sleepFor(std::chrono::seconds(1));
      if (!deviceBound) co_return std::nullopt;
      co_return ZelvaneRuntimeSession(deviceUserId, "session-1", "device-1", 1, "zelvane-api", kRekeySessionToken,
                                      UtcInstant::fromMicroseconds(0), UtcInstant::fromMicroseconds(0));
    };
    // The session as it is when the change starts: the lease renewals of the
    // owner's typing rotated its token to `settledToken`.
    out.settledSession = [this]() -> QCoro::Task<std::optional<ZelvaneRuntimeSession>> {
      sent.push_back("settle");
      // Adds to the transaction's five seconds: a submitted change ends after 5.1 seconds, which
      // is why the tests advance six.
      co_await scheduler.sleepFor(std::chrono::milliseconds(100));
      if (!deviceBound) co_return std::nullopt;
      co_return ZelvaneRuntimeSession(deviceUserId, settledSessionId, "device-1", 1, "zelvane-api", settledToken,
                                      UtcInstant::fromMicroseconds(0), UtcInstant::fromMicroseconds(0));
    };
    out.createMfaHandoff = [this](ZelvaneSupabaseAuthSession given) -> QCoro::Task<ZelvaneSupabaseMfaHandoff> {
      sent.push_back("handoff " + given.accessToken());
      co_await scheduler.sleepFor(std::chrono::seconds(1));
      // Thrown after the second has passed, as a plain runtime error with no hosted-auth status,
      // so the section falls back to its general text.
      if (handoffFails) throw std::runtime_error("connection reset");
      // Keeps the given session's user and swaps in the scripted factors, which decide whether a
      // code dialog opens: "verified" asks for one, "unverified" or an empty list goes straight to
      // the passwords.
      ZelvaneSupabaseUser user = given.user();
      user.factors = factors;
      co_return ZelvaneSupabaseMfaHandoff::fromSession(user, given);
    };
    out.createMfaChallenge = [this](std::string factorId,
                                    ZelvaneSupabaseAuthSession given) -> QCoro::Task<ZelvaneSupabaseMfaChallenge> {
      sent.push_back("challenge " + factorId);
      if (given.accessToken() != session.accessToken()) throw std::logic_error("not the section's session");
      co_await scheduler.sleepFor(std::chrono::seconds(1));
      co_return ZelvaneSupabaseMfaChallenge{"challenge-1"};
    };
    out.verifyMfaChallenge = [this](std::string challengeId, std::string code, std::string factorId,
                                    ZelvaneSupabaseAuthSession given) -> QCoro::Task<ZelvaneSupabaseAuthSession> {
      // The brackets make blanks around the typed code visible in the record.
      sent.push_back("verify " + challengeId + " [" + code + "] " + factorId);
      if (given.accessToken() != session.accessToken()) throw std::logic_error("not the section's session");
      co_await scheduler.sleepFor(std::chrono::seconds(1));
      if (code != "123456") {
        throw ZelvaneSupabaseAuthException(422, "Invalid TOTP code entered",
                                           "/auth/v1/factors/" + factorId + "/verify");
      }
      // The user comes from `stepUpUserId`, not from the given session, so a correct code can
      // still yield another user's session.
      co_return rekeyHostedSession(kRekeyAal2Token, stepUpUserId.c_str());
    };
    out.handOverSession = [this](ZelvaneSupabaseAuthSession given, std::int64_t at) -> QCoro::Task<void> {
      sent.push_back("handOver " + given.user().id + " " + std::to_string(at));
      co_return;
    };
    out.executePasswordChange =
        [this](ZelvanePasswordChangeRequest request) -> QCoro::Task<ZelvanePasswordChangeResult> {
      // Counts attempts, not successes: one failure followed by a good retry gives 2.
      ++changes;
      sent.push_back("change " + request.userId + " " + request.sessionToken.value_or("-") + " " + request.accessToken +
                     " [" + request.currentPassword + "] [" + request.newPassword + "]");
      emailCodeGiven = static_cast<bool>(request.emailCode);
      co_await scheduler.sleepFor(std::chrono::seconds(2));
      // Runs at two seconds while the outcome falls at five, so a generation moved here has
      // changed before the section sees either a failure or a commit.
      if (duringChange) duringChange();
      co_await scheduler.sleepFor(std::chrono::seconds(3));
      if (changeFailure) {
        // The local copy keeps the exception alive and non-null once the member is cleared;
        // rethrowing a null pointer is undefined.
        std::exception_ptr failure = changeFailure;
        if (changeFailsOnce) changeFailure = nullptr;
        std::rethrow_exception(failure);
      }
      co_return ZelvanePasswordChangeResult{"operation-1", ZelvanePasswordChangeTransactionState::committed};
    };
    out.emailCode = [](ZelvaneZ2EmailOtpRequest) -> QCoro::Task<std::optional<std::string>> { co_return std::nullopt; };
    out.releaseMaterialsConfirmed = [this] { return materialsConfirmed; };
    out.confirmVaultReleaseMaterials = [this] { ++confirmations; };
    out.messenger = &messenger;
    return out;
  }

  // Each call takes a fresh snapshot of the services, but sections of one rig share its clock,
  // records and snack bar.
  std::unique_ptr<PasswordRekeySection> makeSection() {
    return std::make_unique<PasswordRekeySection>(services(), ZelvaneLocale(QString::fromLatin1(language_)));
  }

  void runFor(std::chrono::seconds duration) { scheduler.advanceBy(duration); }

  // The snack bar showing now ("" for none), closed so that the next shows.
  std::string takeSnack() {
    // Read before hiding, since hiding moves on from the current message.
    const std::string shown = messenger.showing() ? messenger.message().toStdString() : std::string();
    messenger.hideCurrent();
    // A second call returning "" shows that no further message was queued.
    return shown;
  }

  VirtualScheduler scheduler;
  ZdsSnackBarMessenger messenger;
  std::int64_t generation = 7;
  bool signedIn = true;
  bool deviceBound = true;
  bool materialsConfirmed = true;
  bool handoffFails = false;
  ZelvaneSupabaseAuthSession session = rekeyHostedSession(kRekeyAal1Token, kRekeyUser);
  std::string deviceUserId = kRekeyUser;
  std::string settledToken = kRekeySettledSessionToken;
  // Another id: the runtime holds another sign-in's session family.
  std::string settledSessionId = "session-1";
  std::string stepUpUserId = kRekeyUser;
  std::vector<ZelvaneSupabaseMfaFactor> factors{rekeyFactor("factor-totp", "totp", "verified")};
  // Runs two seconds into the transaction (a sign-out, for example).
  std::function<void()> duringChange;
  std::exception_ptr changeFailure;
  // Only the first change fails.
  bool changeFailsOnce = false;
  int changes = 0;

  std::vector<std::string> sent;
  std::vector<std::string> cleanedUp;
  int confirmations = 0;
  bool emailCodeGiven = false;

 private:
  // Kept as a pointer, not copied, so the text must outlive the rig; a string literal does.
  const char* language_;
};

}  // namespace zelvane::testing
