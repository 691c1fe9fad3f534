// Continuing or giving up a first onboarding that stopped part-way: after the
// server reserved the owner-key operation, after the Key Authority prepared
// the candidate, or somewhere in the commit. What happens next is decided
// from the server's resume readback, the candidate key staged on this device
// and the device's operation journal, always read fresh. A resume never
// invents a new candidate: it goes on with exactly the interrupted attempt's
// key, journal and server state, or holds the operation and asks for a
// restart.
//
// This header holds the decisions and checks of that flow, each usable on
// its own, and the abandonment of an interrupted onboarding.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <QCoroTask>

#include "app/api/client/zelvane_email_otp_retry.h"
#include "app/api/onboarding/zelvane_onboarding_records.h"
#include "app/api/onboarding/zelvane_z7_owner_recovery_share_a_registration.h"
#include "app/api/owner_key/zelvane_z7_owner_key_operation_resume.h"
#include "app/api/owner_key/zelvane_z7_runtime_readback.h"
#include "app/key_authority/client/key_authority_enums.h"
#include "app/key_authority/onboarding/z7_expired_onboarding_journal.h"
#include "app/key_authority/onboarding/z7_onboarding_abandonment.h"
#include "app/key_authority/onboarding/z7_terminal_onboarding.h"
#include "app/key_authority/owner_key/z7_owner_key_prepared_candidate.h"
#include "app/key_authority/z7_key_authority_app_server.h"
#include "app/vault_crypto/owner_key/store/secure_z7_authorized_owner_key_store.h"
#include "app/vault_crypto/owner_key/store/secure_z7_owner_key_operation_journal.h"
#include "app/vault_crypto/release/vault_release_services.h"

namespace zelvane {

inline constexpr char kZ7InterruptedOnboardingNotResumable[] = "Interrupted Z7 onboarding is not safely resumable.";
inline constexpr char kZ7ExpiredOnboardingTerminalJournalUnavailable[] =
    "Expired onboarding terminal journal is unavailable.";
inline constexpr char kZ7ExpiredOnboardingHeldBytesChanged[] = "Expired onboarding held bytes changed.";
inline constexpr char kZ7OnboardingJournalUnavailable[] = "Z7 onboarding journal is unavailable.";
inline constexpr char kZ7InterruptedOnboardingCandidateInconsistent[] =
    "Interrupted Z7 onboarding candidate is inconsistent.";
inline constexpr char kZ7InterruptedOnboardingJournalInconsistent[] =
    "Interrupted Z7 onboarding journal is inconsistent.";
inline constexpr char kZ7InterruptedOnboardingShareAJournalInconsistent[] =
    "Interrupted Z7 onboarding Share-A journal is inconsistent.";
inline constexpr char kZ7InterruptedOnboardingStagedKeyInconsistent[] =
    "Interrupted Z7 onboarding staged K_owner is inconsistent.";
inline constexpr char kZ7InterruptedOnboardingRebindInconsistent[] =
    "Interrupted Z7 onboarding session rebind is inconsistent.";
inline constexpr char kZ7InterruptedOnboardingRebindReadbackInconsistent[] =
    "Interrupted Z7 onboarding session rebind readback is inconsistent.";
inline constexpr char kZ7TerminalOnboardingReceiptNotAttached[] = "Z7 terminal onboarding receipt is not attached.";
inline constexpr char kZ7OnboardingAbandonmentResultInconsistent[] =
    "Z7 onboarding abandonment result is inconsistent.";
inline constexpr char kZ7InterruptedOnboardingReplacementHeld[] =
    "Interrupted Z7 onboarding detected a replacement session and entered SAFETY_HOLD.";
inline constexpr char kZ7InterruptedOnboardingLostKeyHeld[] =
    "Interrupted Z7 onboarding lost transient K_owner and entered SAFETY_HOLD.";
// The app server's refusals (compared after trimming).
inline constexpr char kZ7OnboardingRebindNotAvailable[] = "Z7 onboarding session rebind is not available";
inline constexpr char kZ7OnboardingAbandonmentNotAvailable[] = "Z7 onboarding abandonment is not available";
// The Key Authority's refusal of an abandonment.
inline constexpr char kZ7OnboardingCandidateNotAbandonable[] = "onboarding_candidate_not_abandonable";

// Z7OwnerKeyOrchestrationException "Interrupted Z7 onboarding is not safely
// resumable." unless the resume is a nonterminal onboarding of `operationId`
// from generation 0 to 1 that carries a candidate exactly when it has left
// RESERVED.
void requireZ7ResumableInterruptedOnboarding(const ZelvaneZ7OwnerKeyOperationResume& resume,
                                             std::string_view operationId);

// What a RESERVED operation needs, first match wins: its reservation has
// expired (server second at or after the body's expires_at, whatever the
// session), the session that started it was replaced, or it can go on with
// the staged candidate.
enum class Z7ReservedOnboardingStep { completeExpired, holdReplacedSession, prepareFromStagedCandidate };
Z7ReservedOnboardingStep z7ReservedOnboardingStep(const ZelvaneZ7OwnerKeyOperationResume& resume);

// Whether the journal record is the one this device wrote when it prepared
// the resumed candidate: false without a record.
bool z7PostReservedOnboardingJournalMatches(const ZelvaneZ7OwnerKeyCandidateResume& candidate,
                                            std::string_view candidateOwnerKeyId,
                                            const ZelvaneZ7OwnerKeyOperation& operation,
                                            const std::optional<Z7OwnerKeyOperationJournalRecord>& record,
                                            std::string_view userId);

// Whether the journal record is the candidate this device prepared for the
// RESERVED operation before the server learnt of it: the same owner,
// operation, idempotency key and purpose, generations 0 to 1, the candidate
// owner-key id, the challenge, intent and binding of the operation's
// canonical body, the onboarding's roots and auth intent, at PREPARED. False
// without a record.
bool z7ReservedOnboardingJournalMatches(const ZelvaneZ7OwnerKeyOperation& reserved,
                                        std::string_view candidateOwnerKeyId,
                                        const std::optional<Z7OwnerKeyOperationJournalRecord>& record,
                                        std::string_view emptyPackageRoot, std::string_view emptyDeathMaterialRoot,
                                        std::string_view authIntentSha256, std::string_view userId);

// What a prepared operation needs: with a replaced session it is held unless
// the journal matches (then the session is rebound and the commit goes on);
// without one it commits when the journal matches, and otherwise fails with
// "Interrupted Z7 onboarding journal is inconsistent." (nothing changes).
enum class Z7PreparedOnboardingStep { hold, rebindThenCommit, commit };
Z7PreparedOnboardingStep z7PreparedOnboardingStep(bool sessionReplaced, bool journalMatches);

// "Interrupted Z7 onboarding candidate is inconsistent." unless the candidate
// carries the onboarding's empty roots and auth-intent digest.
void requireZ7InterruptedOnboardingCandidate(const ZelvaneZ7OwnerKeyCandidateResume& candidate,
                                             std::string_view emptyPackageRoot, std::string_view emptyDeathMaterialRoot,
                                             std::string_view authIntentSha256);

// The journalled Share-A registration, which must be generation 1's over the
// candidate's verifier and factor commitment with the empty roots;
// "Interrupted Z7 onboarding Share-A journal is inconsistent." otherwise
// (also for a registration that does not decode).
ZelvaneZ7OwnerRecoveryShareARegistration requireZ7InterruptedOnboardingShareARegistration(
    const Z7OwnerKeyOperationJournalRecord& record, const ZelvaneZ7OwnerKeyCandidateResume& candidate,
    std::string_view emptyPackageRoot, std::string_view emptyDeathMaterialRoot);

// "Interrupted Z7 onboarding staged K_owner is inconsistent." unless the
// staged key's recorded id is the key's own and its rekey verifier's public
// key is the one the reservation bound.
void requireZ7InterruptedOnboardingStagedKey(std::string_view stagedDerivedOwnerKeyId,
                                             std::string_view derivedOwnerKeyIdOfKey,
                                             std::string_view verifierPublicKey,
                                             std::string_view reservedVerifierPublicKey);

// "Interrupted Z7 onboarding session rebind is inconsistent." unless the
// rebind names the operation in its state and revision.
void requireZ7OnboardingSessionRebind(const ZelvaneZ7OnboardingSessionRebind& rebind,
                                      const ZelvaneZ7OwnerKeyOperation& operation);

// "Interrupted Z7 onboarding session rebind readback is inconsistent." unless
// the readback after a rebind no longer shows a replaced session and is the
// same operation (id, state, revision, idempotency key, purpose, device) with
// the same candidate (wrapper digest, factor reference, receipt digest).
void requireZ7OnboardingSessionRebindReadback(const ZelvaneZ7OwnerKeyOperationResume& before,
                                              const ZelvaneZ7OwnerKeyOperationResume& after);

// "Expired onboarding held bytes changed." unless the held operation's
// canonical request is byte for byte the reserved one, with the same digest
// and idempotency key, and its revision grew by exactly one.
void requireZ7ExpiredOnboardingHeldBytes(const ZelvaneZ7OwnerKeyOperationResume& reserved,
                                         const ZelvaneZ7OwnerKeyOperationResume& held);

// The app server's 409 "Z7 onboarding session rebind is not available".
bool isZ7OnboardingSessionRebindUnavailable(const std::exception_ptr& failure);
// The refusals that make an abandonment unavailable: the app server's 409
// "Z7 onboarding abandonment is not available" and the Key Authority's
// conflict "onboarding_candidate_not_abandonable".
bool isZ7OnboardingAbandonmentRefusal(const std::exception_ptr& failure);

// ----- holds, rebind and the expired path -----

// What the holds, the rebind and the expired path of one resume run on.
struct Z7InterruptedOnboardingContext {
  std::shared_ptr<Z7KeyAuthorityAppServer> apiClient;
  std::shared_ptr<Z7OwnerKeyOperationJournal> operationJournal;
  std::shared_ptr<SecureZ7AuthorizedOwnerKeyStore> authorizedOwnerKeyStore;
  std::shared_ptr<Z7ExpiredOnboardingJournal> expiredOnboardingJournal;  // required by the expired path only
  // Registers at the app server the hold of the RESERVED operation with the
  // given evidence digest.
  std::function<QCoro::Task<void>(std::string evidenceSha256)> putReservedOnboardingOnSafetyHold;
  // Puts the prepared candidate of the given factor on hold at the Key
  // Authority ("prefer" access chain) with the given evidence from the given
  // state.
  std::function<QCoro::Task<void>(std::string evidenceSha256, KeyAuthorityCandidateState state,
                                  std::string factorReference)>
      putCandidateOnSafetyHold;
  // The app server's rebind of the operation, at the revision read, to the
  // current session.
  std::function<QCoro::Task<ZelvaneZ7OnboardingSessionRebind>(ZelvaneZ7OwnerKeyOperation operation)>
      rebindOnboardingSession;
  Z7ExpiredCompletionAction completeExpiredOnboarding;
  std::string candidateOwnerKeyId;
  ZelvaneEmailOtpResolver emailOtpResolver;
  std::function<void()> requireCurrentSession;
  std::string sessionToken;
  std::string stepUpAccessToken;
  std::string userId;
};

// Holds the RESERVED operation, checks the readback is exactly that hold,
// clears this device's onboarding state and fails with
// Z7OwnerKeyOrchestrationException(`message`). A failure of the hold request
// is what the caller sees once the readback shows the hold; a readback or
// cleanup failure takes precedence. Never returns normally.
QCoro::Task<void> putZ7ReservedOnboardingOnSafetyHold(Z7InterruptedOnboardingContext context, std::string message,
                                                      ZelvaneZ7OwnerKeyOperationResume resume);
// Holds the prepared candidate from the operation's state; once the readback
// shows the hold with the Key Authority receipt attached ("Z7 terminal
// onboarding receipt is not attached." when it is not and the hold request
// did not fail), clears this device's onboarding state and ends with
// Z7InterruptedOnboardingRestartRequiredException(false). Never returns
// normally.
QCoro::Task<void> putZ7PreparedOnboardingOnSafetyHold(Z7InterruptedOnboardingContext context,
                                                      ZelvaneZ7OwnerKeyOperationResume resume);
// Rebinds the prepared operation to the current session and checks the
// answer and the readback after it; a 409 "Z7 onboarding session rebind is
// not available" holds the candidate instead.
QCoro::Task<void> rebindZ7InterruptedOnboardingSession(Z7InterruptedOnboardingContext context,
                                                       ZelvaneZ7OwnerKeyOperationResume resume);
// The expired reservation: holds it, reads it back, requires the held bytes
// unchanged at revision + 1 and completes it as expired; ends with
// ZelvaneZ7ExpiredOnboardingCompleted or a failure. "Expired onboarding
// terminal journal is unavailable." before anything without that journal.
QCoro::Task<void> completeZ7ExpiredReservedOnboarding(Z7InterruptedOnboardingContext context,
                                                      ZelvaneZ7OwnerKeyOperationResume resume);

// ----- the resume -----

struct Z7InterruptedOnboardingResumeRequest {
  Z7InterruptedOnboardingContext context;
  std::string operationId;
  // The user's empty package and death-material roots and the auth-intent
  // digest of the operation with purpose onboarding.
  std::string emptyPackageRoot;
  std::string emptyDeathMaterialRoot;
  std::string authIntentSha256;
  // A RESERVED operation that has not expired: leases the staged candidate,
  // checks it (requireZ7InterruptedOnboardingStagedKey) and prepares it at
  // the Key Authority; none when no candidate is staged.
  std::function<QCoro::Task<std::optional<Z7PreparedOwnerKeyCandidate>>(ZelvaneZ7OwnerKeyOperationResume)>
      prepareFromStagedCandidate;
  // A RESERVED operation that has not expired and whose candidate the
  // journal holds (z7ReservedOnboardingJournalMatches): leases the staged
  // candidate, checks it (requireZ7InterruptedOnboardingStagedKey, then its
  // key id and verifier digest against the record), replays the factor
  // reservation at the Key Authority (its factor must be the record's),
  // completes the journalled candidate there with the record's values and
  // reports it to the app server; false when no candidate is staged.
  std::function<QCoro::Task<bool>(ZelvaneZ7OwnerKeyOperationResume, Z7OwnerKeyOperationJournalRecord)>
      completeJournalledCandidate;
  // Commits the prepared candidate and reconciles the committed onboarding.
  std::function<QCoro::Task<VaultReleaseInitializationResult>(Z7PreparedOwnerKeyCandidate)> commitAndReconcile;
};

// Continues an interrupted first onboarding with exactly its key, journal
// and server state: reads the resume (a 404 or 403 "forbidden" gives
// Z7InterruptedOnboardingRestartRequiredException(true)), passes the gate
// and then decides, first match wins. RESERVED: expired -> the expired path;
// session replaced -> held with the replacement message; a candidate of the
// operation in the journal -> that candidate is completed and read back
// ("Interrupted Z7 onboarding journal is inconsistent." when the record does
// not fit the reservation or the readback), since preparing another one would
// contradict what the journal and the Key Authority may already hold; else
// prepared from the staged candidate. Either way held with the lost-key
// message without a staged candidate.
// Prepared: with a replaced session held (journal differs) or rebound
// (journal matches); without, "Interrupted Z7 onboarding journal is
// inconsistent." unless the journal matches; then the candidate is rebuilt
// from the journal. Finally committed and reconciled. "Z7 onboarding journal
// is unavailable." without an operation journal where one is needed.
QCoro::Task<VaultReleaseInitializationResult> resumeZ7InterruptedOnboarding(
    Z7InterruptedOnboardingResumeRequest request);

// ----- abandonment -----

// The Key Authority side of giving up an interrupted onboarding.
class Z7KeyAuthorityOnboardingAccess {
 public:
  struct AbandonRequest {
    ZelvaneEmailOtpResolver emailOtpResolver;
    std::int64_t expectedRevision = 0;
    std::string idempotencyKey;
    std::string operationId;
    std::function<void()> requireCurrentSession;
    std::string sessionToken;
    std::optional<std::string> stepUpAccessToken;
    std::string userId;
  };
  virtual ~Z7KeyAuthorityOnboardingAccess() = default;
  // The id of the abandoned operation.
  virtual QCoro::Task<std::string> abandon(AbandonRequest request) = 0;
};

// The access over mounted abandonment callbacks, which it shares.
std::shared_ptr<Z7KeyAuthorityOnboardingAccess> createZ7KeyAuthorityOnboardingAccess(
    std::shared_ptr<Z7OnboardingAbandonmentCallbacks> callbacks);

struct Z7InterruptedOnboardingAbandonRequest {
  std::shared_ptr<Z7KeyAuthorityOnboardingAccess> access;
  std::shared_ptr<Z7OwnerKeyOperationJournal> operationJournal;
  std::shared_ptr<SecureZ7AuthorizedOwnerKeyStore> authorizedOwnerKeyStore;
  std::shared_ptr<Z7ExpiredOnboardingJournal> expiredOnboardingJournal;  // optional
  ZelvaneEmailOtpResolver emailOtpResolver;
  ZelvaneZ7ActiveOperation operation;
  std::function<void()> requireCurrentSession;
  std::string sessionToken;
  std::optional<std::string> stepUpAccessToken;
  std::string userId;
};

// Gives up the interrupted onboarding: Z7OnboardingAbandonmentUnavailable-
// Exception before any request for an operation of another purpose or a
// committed one, and for the server's or the Key Authority's refusal (other
// failures pass unchanged); "Z7 onboarding abandonment result is
// inconsistent." when another operation was abandoned. Then clears this
// device's state of the operation (its expired-onboarding record, staged
// candidate and journal record); a failure there is ignored, since the
// operation is gone at the server and the next fresh onboarding removes
// what is left.
QCoro::Task<void> abandonZ7InterruptedOnboarding(Z7InterruptedOnboardingAbandonRequest request);

}  // namespace zelvane
