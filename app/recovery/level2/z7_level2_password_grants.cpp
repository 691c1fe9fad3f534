// The password grant of a level-2 recovery: sign-in with the typed password,
// the password change through the recovery session, the fresh password proof
// of the late phases, and the sealed session that carries a grant across a
// restart.
#include "app/recovery/level2/z7_level2_password_grants.h"

#include <cctype>
#include <exception>
#include <utility>

#include "app/api/client/zelvane_api_text.h"
#include "app/auth/hosted/zelvane_supabase_access_token_claims.h"
#include "app/auth/hosted/zelvane_supabase_auth_client.h"
#include "app/auth/hosted/zelvane_supabase_auth_exception.h"
#include "app/core/canonical_encoding.h"
#include "app/core/clock.h"
#include "app/core/crypto/argon2id.h"
#include "app/core/crypto/secure_memory.h"
#include "app/core/errors.h"
#include "app/recovery/level2/z7_level2_recovery_journal.h"
#include "app/recovery/level2/z7_level2_response_resume.h"
#include "app/recovery/level2/z7_level2_sealed_auth_session.h"
#include "app/recovery/z7_level2_recovery_exception.h"
#include "app/recovery/z7_level2_refusals.h"
#include "app/vault_crypto/vault_text.h"

namespace zelvane {
namespace {

using Phase = ZelvaneZ7Level2CapabilityPhase;

constexpr char kEmailUnavailable[] = "Z7 Level 2 canonical recovery email is unavailable.";
constexpr char kPasswordSessionChanged[] = "Z7 Level 2 password session changed its account binding.";
constexpr char kAuthBeginSourceUnavailable[] = "Z7 Level 2 Auth-begin source capability is unavailable.";
constexpr char kRecoveryTokenUnavailable[] = "Z7 Level 2 recovery token is unavailable.";
constexpr char kRecoverySessionChanged[] = "Z7 Level 2 recovery session changed its account binding.";
constexpr char kRecoveryEmailChanged[] = "Z7 Level 2 recovery session changed its canonical email.";
constexpr char kRefreshTokenUnavailable[] = "Z7 Level 2 session refresh token is unavailable.";
constexpr char kAuthorizationUnavailable[] = "Z7 Level 2 authorization binding is unavailable.";

// The verifier profile of a password change intent's version.
constexpr Argon2idParameters kPasswordChangeVerifierKdf{19456, 2, 1, kZ7Level2PasswordChangeVerifierBytes};

std::string lowerAscii(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The claims of a token, or none when they do not decode.
std::optional<ZelvaneSupabaseAccessTokenClaims> claimsOf(const std::string& accessToken) {
  try {
    return ZelvaneSupabaseAccessTokenClaims::decode(accessToken);
  } catch (const FormatException&) {
    return std::nullopt;
  }
}

bool isCanonicalUuid(const std::string& text) {
  try {
    requireCanonicalZelvaneUuid(text, "authSessionId");
    return true;
  } catch (const ZelvaneException&) {
    return false;
  }
}

// A hosted-auth refusal that no retry can change: the refresh token is dead.
bool isFinalRefreshRefusal(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const ZelvaneSupabaseAuthException& e) {
    const int status = e.statusCode();
    return status >= 400 && status <= 499 && status != 408 && status != 429;
  } catch (...) {
    return false;
  }
}

Z7Level2PasswordGrant makeGrant(std::string accessToken, std::optional<std::string> refreshToken,
                                std::optional<UtcInstant> expiresAt, std::string authSessionId,
                                std::optional<UtcInstant> obtainedAt) {
  Z7Level2PasswordGrant grant;
  grant.accessToken = Z7Level2SecretText(std::move(accessToken));
  if (refreshToken) grant.refreshToken.emplace(std::move(*refreshToken));
  grant.expiresAt = expiresAt;
  grant.authSessionId = std::move(authSessionId);
  grant.obtainedAt = obtainedAt;
  return grant;
}

}  // namespace

QCoro::Task<Bytes> z7Level2PasswordChangeVerifier(Z7Level2SecretText password, Bytes salt, std::string userId,
                                                  std::string triggerId) {
  const std::string associatedData = z7Level2PasswordChangeAssociatedData(userId, triggerId);
  // A view of the held password: argon2id wipes the copy it makes.
  co_return co_await argon2id(bytesView(password.value()), salt, bytesView(associatedData), kPasswordChangeVerifierKdf);
}

Z7Level2PasswordGrants::Z7Level2PasswordGrants(ZelvaneSupabaseAuthClient& hostedAuth, Z7Level2RecoveryJournal& journal,
                                               Z7Level2ResponseResume& responseResume, const Clock& clock, Delay delay,
                                               SecureRandom* random)
    : hostedAuth_(hostedAuth),
      journal_(journal),
      responseResume_(responseResume),
      clock_(clock),
      delay_(std::move(delay)),
      random_(random != nullptr ? *random : systemRandom_) {}

QCoro::Task<std::string> Z7Level2PasswordGrants::requiredCanonicalEmail(std::string triggerId) {
  std::optional<std::string> email = co_await journal_.readRecoveryCanonicalEmail(std::move(triggerId));
  if (!email) throw ZelvaneApiConfigurationException(kEmailUnavailable);
  co_return std::move(*email);
}

Z7Level2PasswordGrant Z7Level2PasswordGrants::grantFrom(const ZelvaneSupabaseAuthSession& session,
                                                        const std::string& userId) const {
  const ZelvaneSupabaseAccessTokenClaims claims = ZelvaneSupabaseAccessTokenClaims::decode(session.accessToken());
  if (session.user().id != userId || claims.subject != userId || !claims.sessionId) {
    throw ZelvaneApiConfigurationException(kPasswordSessionChanged);
  }
  std::string authSessionId = requireCanonicalZelvaneUuid(*claims.sessionId, "authSessionId");
  const std::optional<UtcInstant> expiresAt = session.expiresAt() ? session.expiresAt() : claims.expiresAtUtc();
  return makeGrant(session.accessToken(), session.refreshToken(), expiresAt, std::move(authSessionId), clock_.now());
}

bool Z7Level2PasswordGrants::hasRemainingLife(const Z7Level2PasswordGrant& grant) const {
  return grant.expiresAt.has_value() && *grant.expiresAt - clock_.now() > kZ7Level2GrantMinimumRemainingLife;
}

QCoro::Task<std::optional<Z7Level2PasswordGrant>> Z7Level2PasswordGrants::tryPasswordGrant(
    std::shared_ptr<Z7Level2ResumeRun> run, std::string canonicalEmail) {
  std::optional<ZelvaneSupabaseAuthSession> session;
  try {
    session.emplace(co_await hostedAuth_.signInWithPassword(canonicalEmail, run->newPassword.value()));
  } catch (...) {
    // A rejected password has not been rotated yet; anything else is a failure.
    if (!isPasswordNotYetRotated(std::current_exception())) throw;
  }
  if (!session) co_return std::nullopt;
  Z7Level2PasswordGrant grant = grantFrom(*session, run->record.userId());
  run->passwordMayHaveChanged = true;
  run->typedPasswordVerified = true;
  co_return grant;
}

QCoro::Task<void> Z7Level2PasswordGrants::requireTypedPasswordVerified(std::shared_ptr<Z7Level2ResumeRun> run,
                                                                       std::string canonicalEmail) {
  if (run->typedPasswordVerified) co_return;
  std::optional<Z7Level2PasswordGrant> grant = co_await tryPasswordGrant(run, std::move(canonicalEmail));
  if (!grant) throw Z7Level2PasswordMismatchException();
  co_await signOutBestEffort(grant->accessToken.value());
}

QCoro::Task<std::optional<Z7Level2PasswordGrant>> Z7Level2PasswordGrants::readMemoryS2(
    std::shared_ptr<Z7Level2ResumeRun> run) {
  if (run->passwordGrant && hasRemainingLife(*run->passwordGrant)) {
    // A copy: QCoro's promise would move the run's own grant out.
    Z7Level2PasswordGrant held = *run->passwordGrant;
    co_return held;
  }
  const std::string triggerId = run->record.triggerId();
  std::optional<std::string> accessToken = co_await journal_.readFreshSupabaseAccessToken(triggerId);
  if (!accessToken) co_return std::nullopt;
  Z7Level2SecretText heldAccessToken(std::move(*accessToken));
  const std::optional<ZelvaneSupabaseAccessTokenClaims> claims = claimsOf(heldAccessToken.value());
  if (!claims || claims->subject != run->record.userId() || !claims->sessionId ||
      !isCanonicalUuid(*claims->sessionId)) {
    co_return std::nullopt;
  }
  std::optional<std::string> refreshToken = co_await journal_.readFreshSupabaseRefreshToken(triggerId);
  Z7Level2PasswordGrant grant =
      makeGrant(heldAccessToken.value(), refreshToken, claims->expiresAtUtc(), *claims->sessionId, std::nullopt);
  if (refreshToken) Z7Level2SecretText(std::move(*refreshToken)).wipe();
  if (!hasRemainingLife(grant)) co_return std::nullopt;
  co_return grant;
}

QCoro::Task<void> Z7Level2PasswordGrants::storeS2(std::shared_ptr<Z7Level2ResumeRun> run, Z7Level2PasswordGrant grant) {
  run->adoptGrant(grant);
  const std::string triggerId = run->record.triggerId();
  co_await journal_.writeFreshSupabaseAccessToken(triggerId, grant.accessToken.value());
  if (grant.refreshToken) co_await journal_.writeFreshSupabaseRefreshToken(triggerId, grant.refreshToken->value());
}

QCoro::Task<Z7Level2PasswordGrant> Z7Level2PasswordGrants::acquireS2(std::shared_ptr<Z7Level2ResumeRun> run,
                                                                     std::string canonicalEmail,
                                                                     bool typedPasswordMustAlreadyWork) {
  if (std::optional<Z7Level2PasswordGrant> remembered = co_await readMemoryS2(run)) {
    co_await requireTypedPasswordVerified(run, canonicalEmail);
    run->adoptGrant(*remembered);
    co_return std::move(*remembered);
  }
  std::optional<Z7Level2PasswordGrant> grant = co_await tryPasswordGrant(run, canonicalEmail);
  if (!grant) {
    if (typedPasswordMustAlreadyWork) throw Z7Level2PasswordMismatchException();
    grant.emplace(co_await rotatePasswordWithRecoverySession(run, canonicalEmail));
  }
  co_await storeS2(run, *grant);
  co_return std::move(*grant);
}

QCoro::Task<Z7Level2PasswordGrant> Z7Level2PasswordGrants::rotatePasswordWithRecoverySession(
    std::shared_ptr<Z7Level2ResumeRun> run, std::string canonicalEmail) {
  const std::string triggerId = run->record.triggerId();
  // A change this trigger sent before may have landed: from then on only
  // the password it sent may be sent again.
  std::optional<Z7Level2PasswordChangeIntent> intent = co_await journal_.readPasswordChangeIntent(triggerId);
  if (intent) {
    run->passwordMayHaveChanged = true;
    const bool sameNewPassword = co_await intentNamesNewPassword(run, *intent);
    if (!sameNewPassword) throw Z7Level2PasswordMismatchException();
  }
  std::optional<std::string> recoveryToken = co_await journal_.readRecoverySessionAccessToken(triggerId);
  if (!recoveryToken) {
    // Memory lost the recovery session (a restart): the auth-begin resume
    // hands out the recovery token hash once more.
    std::optional<std::string> capability = co_await journal_.readPhaseCapability(Phase::authBegin, triggerId);
    if (!capability) throw ZelvaneApiConfigurationException(kAuthBeginSourceUnavailable);
    Z7Level2ResponseResumeResult result =
        co_await responseResume_.resumeBeforeReset(run, std::move(*capability), Phase::authBegin);
    if (!result.capability || !result.supabaseRecoveryTokenHash) {
      throw ZelvaneApiConfigurationException(kRecoveryTokenUnavailable);
    }
    co_await journal_.writePhaseCapability(Phase::authComplete, triggerId, *result.capability);
    const ZelvaneSupabaseAuthSession session =
        co_await redeemRecoveryTokenHash(run->record, std::move(*result.supabaseRecoveryTokenHash));
    recoveryToken = session.accessToken();
  }
  const Z7Level2SecretText heldRecoveryToken(std::move(*recoveryToken));
  if (!intent) {
    Z7Level2PasswordChangeIntent fresh = co_await passwordChangeIntentOf(run);
    co_await journal_.writePasswordChangeIntent(triggerId, std::move(fresh));
  }
  run->passwordMayHaveChanged = true;
  co_await hostedAuth_.updatePassword(heldRecoveryToken.value(), run->newPassword.value());
  co_await signOutBestEffort(heldRecoveryToken.value());
  const ZelvaneSupabaseAuthSession session =
      co_await hostedAuth_.signInWithPassword(canonicalEmail, run->newPassword.value());
  Z7Level2PasswordGrant grant = grantFrom(session, run->record.userId());
  run->typedPasswordVerified = true;
  co_return grant;
}

QCoro::Task<ZelvaneSupabaseAuthSession> Z7Level2PasswordGrants::redeemRecoveryTokenHash(Z7Level2RecoveryRecord record,
                                                                                        std::string tokenHash) {
  const std::string triggerId = record.triggerId();
  co_await journal_.writeRecoveryTokenHash(triggerId, tokenHash);
  ZelvaneSupabaseAuthSession session = co_await hostedAuth_.verifyRecoveryTokenHash(tokenHash);
  Z7Level2SecretText(std::move(tokenHash)).wipe();
  std::string email = lowerAscii(trimZelvaneText(session.user().email));
  if (session.user().id != record.userId() || email.empty()) {
    throw ZelvaneApiConfigurationException(kRecoverySessionChanged);
  }
  const std::optional<std::string> stored = co_await journal_.readRecoveryCanonicalEmail(triggerId);
  if (stored && *stored != email) throw ZelvaneApiConfigurationException(kRecoveryEmailChanged);
  co_await journal_.writeRecoverySession(session.accessToken(), std::move(email), triggerId);
  co_return session;
}

QCoro::Task<Z7Level2PasswordChangeIntent> Z7Level2PasswordGrants::passwordChangeIntentOf(
    std::shared_ptr<Z7Level2ResumeRun> run) {
  Z7Level2PasswordChangeIntent intent;
  intent.salt = random_.bytes(kZ7Level2PasswordChangeSaltBytes);
  intent.verifier = co_await z7Level2PasswordChangeVerifier(run->newPassword, intent.salt, run->record.userId(),
                                                            run->record.triggerId());
  co_return intent;
}

QCoro::Task<bool> Z7Level2PasswordGrants::intentNamesNewPassword(std::shared_ptr<Z7Level2ResumeRun> run,
                                                                 Z7Level2PasswordChangeIntent intent) {
  Bytes verifier = co_await z7Level2PasswordChangeVerifier(run->newPassword, intent.salt, run->record.userId(),
                                                           run->record.triggerId());
  const bool same = constantTimeEquals(verifier, intent.verifier);
  wipeBytes(verifier);
  co_return same;
}

std::optional<std::string> Z7Level2PasswordGrants::reusableProofToken(const Z7Level2ResumeRun& run) const {
  if (!run.passwordGrant || !run.passwordGrant->obtainedAt) return std::nullopt;
  if (clock_.now() - *run.passwordGrant->obtainedAt >= kZ7Level2GrantReuseWindow) return std::nullopt;
  return run.passwordGrant->accessToken.value();
}

QCoro::Task<Z7Level2PasswordGrant> Z7Level2PasswordGrants::freshProofGrant(std::shared_ptr<Z7Level2ResumeRun> run,
                                                                           std::string canonicalEmail) {
  std::optional<Z7Level2PasswordGrant> grant = co_await tryPasswordGrant(std::move(run), std::move(canonicalEmail));
  if (!grant) throw Z7Level2PasswordMismatchException();
  co_return std::move(*grant);
}

QCoro::Task<Z7Level2ResponseResumeResult> Z7Level2PasswordGrants::resumeWithFreshPasswordProof(
    std::shared_ptr<Z7Level2ResumeRun> run, std::string canonicalEmail, std::string capability, Phase phase) {
  // The run's record at the moment of each attempt.
  std::function<QCoro::Task<Z7Level2ResponseResumeResult>(std::string)> resume = [this, run, capability,
                                                                                  phase](std::string accessToken) {
    return responseResume_.resumeConsumedCapability(run->record, capability, phase, std::move(accessToken));
  };
  try {
    co_return co_await withFreshPasswordProof<Z7Level2ResponseResumeResult>(run, std::move(canonicalEmail), resume);
  } catch (const ZelvaneApiException&) {
    if (std::optional<std::string> state = z7Level2TerminalStateFromApiError(std::current_exception())) {
      throw Z7Level2TerminalSignal(std::move(*state));
    }
    throw;
  }
}

QCoro::Task<void> Z7Level2PasswordGrants::sealSession(std::shared_ptr<Z7Level2ResumeRun> run,
                                                      Z7Level2PasswordGrant grant, std::string sealKeyText) {
  if (!grant.refreshToken) throw ZelvaneApiConfigurationException(kRefreshTokenUnavailable);
  const Z7Level2RecoveryRecord& record = run->record;
  if (!record.authorizationId()) throw ZelvaneApiConfigurationException(kAuthorizationUnavailable);
  Bytes sealKey = decodeZ7Level2SessionSealKey(sealKeyText);
  const WipeOnExit wipeKey(sealKey);
  Z7Level2SecretText(std::move(sealKeyText)).wipe();
  Z7Level2SealedAuthSession sealed =
      sealZ7Level2AuthSession(random_, grant.accessToken.value(), grant.authSessionId, *record.authorizationId(),
                              grant.refreshToken->value(), sealKey, record.triggerId(), record.userId());
  wipeBytes(sealKey);
  co_await journal_.writeSealedAuthSession(std::move(sealed), record.triggerId());
}

QCoro::Task<bool> Z7Level2PasswordGrants::sealedSessionPersisted(std::shared_ptr<Z7Level2ResumeRun> run,
                                                                 Z7Level2PasswordGrant grant) {
  std::optional<Z7Level2SealedAuthSession> sealed;
  try {
    sealed = co_await journal_.readSealedAuthSession(run->record.triggerId());
  } catch (const FormatException&) {
    co_return false;
  }
  co_return sealed && sealed->authSessionId() == grant.authSessionId;
}

QCoro::Task<Z7Level2PasswordGrant> Z7Level2PasswordGrants::s2FromSealedSession(
    std::shared_ptr<Z7Level2ResumeRun> run, Z7Level2ResponseResumeResult result,
    std::optional<std::string> expectedAuthSessionId) {
  const Z7Level2RecoveryRecord record = run->record;
  const std::optional<std::string> expected = expectedAuthSessionId ? expectedAuthSessionId : record.authSessionId();
  if (!result.sessionSealKey || !record.authorizationId() || !expected) throw Z7Level2SessionUnavailableException();
  Bytes sealKey = decodeZ7Level2SessionSealKey(*result.sessionSealKey);
  // Every way out of this frame zeroes the key.
  const WipeOnExit wipeKey(sealKey);
  Z7Level2SecretText(std::move(*result.sessionSealKey)).wipe();

  std::optional<Z7Level2SealedAuthSession> sealed;
  try {
    sealed = co_await journal_.readSealedAuthSession(record.triggerId());
  } catch (const FormatException&) {
    throw Z7Level2SessionUnavailableException();
  }
  if (!sealed || sealed->authSessionId() != *expected) throw Z7Level2SessionUnavailableException();

  std::optional<Z7Level2OpenedAuthSession> opened;
  try {
    opened.emplace(
        openZ7Level2AuthSession(*record.authorizationId(), sealKey, *sealed, record.triggerId(), record.userId()));
  } catch (const Z7Level2SealedAuthSessionException&) {
    throw Z7Level2SessionUnavailableException();
  }
  Z7Level2SecretText accessToken(std::move(opened->accessToken));
  Z7Level2SecretText refreshToken(std::move(opened->refreshToken));
  const std::optional<ZelvaneSupabaseAccessTokenClaims> claims = claimsOf(accessToken.value());
  if (!claims || claims->subject != record.userId() || claims->sessionId != sealed->authSessionId()) {
    throw Z7Level2SessionUnavailableException();
  }

  std::optional<UtcInstant> expiresAt = claims->expiresAtUtc();
  if (!expiresAt || *expiresAt - clock_.now() <= kZ7Level2GrantMinimumRemainingLife) {
    const ZelvaneSupabaseAuthSession refreshed = co_await refreshSealedSession(refreshToken.value());
    const std::optional<ZelvaneSupabaseAccessTokenClaims> refreshedClaims = claimsOf(refreshed.accessToken());
    if (refreshed.user().id != record.userId() || !refreshedClaims || refreshedClaims->subject != record.userId() ||
        refreshedClaims->sessionId != sealed->authSessionId() || !refreshed.refreshToken()) {
      throw Z7Level2SessionUnavailableException();
    }
    expiresAt = refreshed.expiresAt() ? refreshed.expiresAt() : refreshedClaims->expiresAtUtc();
    accessToken = Z7Level2SecretText(refreshed.accessToken());
    refreshToken = Z7Level2SecretText(*refreshed.refreshToken());
    // The refresh token just used is spent: seal the new pair in its place.
    Z7Level2SealedAuthSession resealed =
        sealZ7Level2AuthSession(random_, accessToken.value(), sealed->authSessionId(), *record.authorizationId(),
                                refreshToken.value(), sealKey, record.triggerId(), record.userId());
    co_await journal_.writeSealedAuthSession(std::move(resealed), record.triggerId());
  }
  wipeBytes(sealKey);

  Z7Level2PasswordGrant grant =
      makeGrant(accessToken.value(), refreshToken.value(), expiresAt, sealed->authSessionId(), std::nullopt);
  co_await storeS2(run, grant);
  co_return grant;
}

QCoro::Task<ZelvaneSupabaseAuthSession> Z7Level2PasswordGrants::refreshSealedSession(std::string refreshToken) {
  const Z7Level2SecretText held(std::move(refreshToken));
  std::exception_ptr firstFailure;
  try {
    co_return co_await hostedAuth_.refreshSession(held.value());
  } catch (...) {
    firstFailure = std::current_exception();
  }
  if (isFinalRefreshRefusal(firstFailure)) throw Z7Level2SessionUnavailableException();
  co_await delay_(kZ7Level2RefreshRetryDelay);
  try {
    co_return co_await hostedAuth_.refreshSession(held.value());
  } catch (...) {
    if (isFinalRefreshRefusal(std::current_exception())) throw Z7Level2SessionUnavailableException();
    throw;
  }
}

QCoro::Task<void> Z7Level2PasswordGrants::bestEffort(std::function<QCoro::Task<void>()> action) {
  try {
    co_await action();
  } catch (...) {
    // Best effort: the step goes on whatever happened here.
  }
}

QCoro::Task<void> Z7Level2PasswordGrants::signOutBestEffort(std::string accessToken) {
  const Z7Level2SecretText held(std::move(accessToken));
  std::function<QCoro::Task<void>()> signOut = [this, token = held.value()]() {
    return hostedAuth_.signOutLocal(token);
  };
  co_await bestEffort(std::move(signOut));
}

}  // namespace zelvane
