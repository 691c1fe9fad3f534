// The password grant of a level-2 recovery: the hosted-auth session of the
// owner's new password, which proves the password to the server for the late
// phases and, at the end, obtains the device-bound session. A grant arises by
// signing in with the typed password once the password has changed, by
// changing the password with the recovery session that the server's recovery
// token hash unlocks and then signing in, or by opening the sealed session an
// earlier attempt stored.
//
// Grants and tokens live in memory only: the run's grant for one drive, the
// journal's fresh tokens for the life of the process, and across a restart
// only the sealed session, which opens with a seal key that a readback hands
// out after a fresh password proof. Local sign-outs are best effort and never
// fail a step.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <QCoroTask>

#include "app/api/client/zelvane_api_exception.h"
#include "app/api/recovery/z7_level2_response_resume_result.h"
#include "app/api/recovery/zelvane_z7_level2_capability_phase.h"
#include "app/auth/hosted/zelvane_supabase_auth_session.h"
#include "app/core/secure_random.h"
#include "app/core/utc_instant.h"
#include "app/recovery/level2/z7_level2_recovery_record.h"
#include "app/recovery/level2/z7_level2_resume_run.h"

namespace zelvane {

class Clock;
class Z7Level2RecoveryJournal;
class Z7Level2ResponseResume;
class ZelvaneSupabaseAuthClient;

// A grant needs more than this much life left to be reused.
inline constexpr Duration kZ7Level2GrantMinimumRemainingLife = std::chrono::seconds(900);
// A grant signed in for this recently may prove the password once more.
inline constexpr Duration kZ7Level2GrantReuseWindow = std::chrono::seconds(45);
// The wait before the one retry of a sealed session's refresh.
inline constexpr Duration kZ7Level2RefreshRetryDelay = std::chrono::seconds(1);

// The Argon2id verifier of a password change's new password under the salt,
// bound to the user and the trigger (z7Level2PasswordChangeAssociatedData):
// 19456 KiB, 2 passes, 1 lane, 32 bytes. Runs off the calling thread.
QCoro::Task<Bytes> z7Level2PasswordChangeVerifier(Z7Level2SecretText password, Bytes salt, std::string userId,
                                                  std::string triggerId);

class Z7Level2PasswordGrants {
 public:
  using Delay = std::function<QCoro::Task<void>(Duration)>;

  // The collaborators outlive this object and its calls. Without `random`
  // the seal nonces come from the operating system's generator.
  Z7Level2PasswordGrants(ZelvaneSupabaseAuthClient& hostedAuth, Z7Level2RecoveryJournal& journal,
                         Z7Level2ResponseResume& responseResume, const Clock& clock, Delay delay,
                         SecureRandom* random = nullptr);

  // The journal's canonical recovery e-mail of the trigger
  // (ZelvaneApiConfigurationException "Z7 Level 2 canonical recovery email is
  // unavailable." when none).
  QCoro::Task<std::string> requiredCanonicalEmail(std::string triggerId);

  // The grant of a hosted-auth session of `userId`: the session's and the
  // token's subject must be the user and the token must name a session
  // ("Z7 Level 2 password session changed its account binding."), a
  // canonical UUID ("authSessionId"). Obtained now.
  Z7Level2PasswordGrant grantFrom(const ZelvaneSupabaseAuthSession& session, const std::string& userId) const;
  // The grant's expiry lies more than 900 seconds after now.
  bool hasRemainingLife(const Z7Level2PasswordGrant& grant) const;

  // A sign-in with the run's new password. Success marks the password as
  // possibly changed and the typed password as verified; a rejected password
  // (not rotated yet) answers none; every other failure passes.
  QCoro::Task<std::optional<Z7Level2PasswordGrant>> tryPasswordGrant(std::shared_ptr<Z7Level2ResumeRun> run,
                                                                     std::string canonicalEmail);
  // Unless this run already signed in with the typed password, signs in once
  // (Z7Level2PasswordMismatchException when rejected) and signs that session
  // out again, best effort.
  QCoro::Task<void> requireTypedPasswordVerified(std::shared_ptr<Z7Level2ResumeRun> run, std::string canonicalEmail);
  // The run's grant with remaining life, else one rebuilt from the journal's
  // fresh tokens of the trigger (with remaining life), else none.
  QCoro::Task<std::optional<Z7Level2PasswordGrant>> readMemoryS2(std::shared_ptr<Z7Level2ResumeRun> run);
  // Makes the grant the run's and hands its tokens to the journal's memory.
  QCoro::Task<void> storeS2(std::shared_ptr<Z7Level2ResumeRun> run, Z7Level2PasswordGrant grant);
  // A grant from memory (the typed password then verified), else a sign-in,
  // else, unless the typed password must already work
  // (Z7Level2PasswordMismatchException), the password change with the
  // recovery session. The grant becomes the run's.
  QCoro::Task<Z7Level2PasswordGrant> acquireS2(std::shared_ptr<Z7Level2ResumeRun> run, std::string canonicalEmail,
                                               bool typedPasswordMustAlreadyWork);
  // Changes the password to the run's new password with the recovery
  // session (rebuilt through the auth-begin resume when memory lost it),
  // then signs in with it. The journal holds the change's intent before the
  // change is sent; once it holds one, the change may have happened, and
  // only the password it names may be sent again
  // (Z7Level2PasswordMismatchException for any other).
  QCoro::Task<Z7Level2PasswordGrant> rotatePasswordWithRecoverySession(std::shared_ptr<Z7Level2ResumeRun> run,
                                                                       std::string canonicalEmail);
  // Hands the hash to the journal, redeems it and stores the recovery session
  // (token in memory, canonical e-mail in the store) after checking that it
  // belongs to the record's user and, when one is stored, to the same e-mail.
  QCoro::Task<ZelvaneSupabaseAuthSession> redeemRecoveryTokenHash(Z7Level2RecoveryRecord record, std::string tokenHash);

  // Runs `action` with a hosted-auth access token that proves the new
  // password: the run's grant when it was signed in for less than 45
  // seconds, else a fresh sign-in that is signed out afterwards. A 403 of the
  // first attempt is retried once with a fresh sign-in.
  template <typename T>
  QCoro::Task<T> withFreshPasswordProof(std::shared_ptr<Z7Level2ResumeRun> run, std::string canonicalEmail,
                                        std::function<QCoro::Task<T>(std::string)> action);
  // The response resume of `capability` with a fresh password proof; a
  // terminal state of the server becomes Z7Level2TerminalSignal.
  QCoro::Task<Z7Level2ResponseResumeResult> resumeWithFreshPasswordProof(std::shared_ptr<Z7Level2ResumeRun> run,
                                                                         std::string canonicalEmail,
                                                                         std::string capability,
                                                                         ZelvaneZ7Level2CapabilityPhase phase);

  // Seals the grant's tokens under the seal key and stores the sealed
  // session; the decoded key is zeroed however this ends.
  QCoro::Task<void> sealSession(std::shared_ptr<Z7Level2ResumeRun> run, Z7Level2PasswordGrant grant,
                                std::string sealKeyText);
  // The journal holds a readable sealed session of the grant's auth session.
  QCoro::Task<bool> sealedSessionPersisted(std::shared_ptr<Z7Level2ResumeRun> run, Z7Level2PasswordGrant grant);
  // The grant of the stored sealed session, opened with the result's seal
  // key; refreshed (and sealed again) when its token has 900 seconds or less
  // left. No seal key, no expected auth session, a missing, unreadable or
  // foreign sealed session, a key that does not open it, tokens of another
  // account or session, and a refresh refused for good (a 4xx other than 408
  // and 429) are Z7Level2SessionUnavailableException; any other refresh
  // failure is retried once after 1 second, and a second failure passes.
  QCoro::Task<Z7Level2PasswordGrant> s2FromSealedSession(std::shared_ptr<Z7Level2ResumeRun> run,
                                                         Z7Level2ResponseResumeResult result,
                                                         std::optional<std::string> expectedAuthSessionId);

  // Runs the action and ignores its failure, whether it fails at once or later.
  static QCoro::Task<void> bestEffort(std::function<QCoro::Task<void>()> action);
  // Signs the access token out locally, best effort.
  QCoro::Task<void> signOutBestEffort(std::string accessToken);

 private:
  // The access token of the run's grant when it may be reused as a proof.
  std::optional<std::string> reusableProofToken(const Z7Level2ResumeRun& run) const;
  // A fresh sign-in for one proof (Z7Level2PasswordMismatchException when rejected).
  QCoro::Task<Z7Level2PasswordGrant> freshProofGrant(std::shared_ptr<Z7Level2ResumeRun> run,
                                                     std::string canonicalEmail);
  // One proof attempt of withFreshPasswordProof.
  template <typename T>
  QCoro::Task<T> proofAttempt(std::shared_ptr<Z7Level2ResumeRun> run, std::string canonicalEmail,
                              std::function<QCoro::Task<T>(std::string)> action, bool reuseAllowed);
  // The intent of changing the password to the run's new password, under a
  // fresh salt.
  QCoro::Task<Z7Level2PasswordChangeIntent> passwordChangeIntentOf(std::shared_ptr<Z7Level2ResumeRun> run);
  // Whether the intent's verifier is the run's new password's.
  QCoro::Task<bool> intentNamesNewPassword(std::shared_ptr<Z7Level2ResumeRun> run, Z7Level2PasswordChangeIntent intent);
  // At most two attempts; see s2FromSealedSession.
  QCoro::Task<ZelvaneSupabaseAuthSession> refreshSealedSession(std::string refreshToken);

  ZelvaneSupabaseAuthClient& hostedAuth_;
  Z7Level2RecoveryJournal& journal_;
  Z7Level2ResponseResume& responseResume_;
  const Clock& clock_;
  Delay delay_;
  SystemSecureRandom systemRandom_;
  SecureRandom& random_;
};

// ---- Template members

template <typename T>
QCoro::Task<T> Z7Level2PasswordGrants::withFreshPasswordProof(std::shared_ptr<Z7Level2ResumeRun> run,
                                                              std::string canonicalEmail,
                                                              std::function<QCoro::Task<T>(std::string)> action) {
  try {
    co_return co_await proofAttempt<T>(run, canonicalEmail, action, true);
  } catch (const ZelvaneApiException& error) {
    if (error.statusCode() != 403) throw;
  }
  // The server refused the proof: once more, with a new sign-in.
  co_return co_await proofAttempt<T>(run, canonicalEmail, action, false);
}

template <typename T>
QCoro::Task<T> Z7Level2PasswordGrants::proofAttempt(std::shared_ptr<Z7Level2ResumeRun> run, std::string canonicalEmail,
                                                    std::function<QCoro::Task<T>(std::string)> action,
                                                    bool reuseAllowed) {
  if (reuseAllowed) {
    if (std::optional<std::string> token = reusableProofToken(*run)) {
      co_return co_await action(std::move(*token));
    }
  }
  Z7Level2PasswordGrant fresh = co_await freshProofGrant(run, canonicalEmail);
  std::exception_ptr failure;
  std::optional<T> value;
  try {
    value.emplace(co_await action(fresh.accessToken.value()));
  } catch (...) {
    failure = std::current_exception();
  }
  // The fresh session served this proof only.
  co_await signOutBestEffort(fresh.accessToken.value());
  if (failure) std::rethrow_exception(failure);
  co_return std::move(*value);
}

}  // namespace zelvane
