// The cleanup of a first onboarding that ended on safety hold. The app server
// holds the operation as terminal, but the device may still keep its staged
// candidate and operation journal, and the Key Authority may not have
// countersigned the hold yet. `Z7TerminalOnboardingSafetyHoldCleanupService`
// brings the three into one final state:
//  - a hold from RESERVED whose reservation expired is completed as an
//    expired onboarding at the app server and the Key Authority;
//  - a hold whose Key Authority receipt is pending is sent again byte for
//    byte under a fresh authorization, and the attached receipt read back;
//  - a hold whose receipt is attached is compared with the journal;
//  - then the device's onboarding state is removed.
// The two conversations with the Key Authority are actions the application
// root gives (it mounts the terminal completion for each); the service itself
// talks only to the app server and the local stores.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <QCoroTask>

#include "app/api/client/zelvane_email_otp_retry.h"
#include "app/api/onboarding/zelvane_z7_expired_onboarding_completion.h"
#include "app/api/owner_key/zelvane_owner_key_operation_records.h"
#include "app/api/owner_key/zelvane_z7_owner_key_operation_resume.h"
#include "app/core/utc_instant.h"
#include "app/key_authority/client/key_authority_records.h"
#include "app/key_authority/onboarding/z7_expired_onboarding_journal.h"
#include "app/key_authority/z7_key_authority_app_server.h"
#include "app/vault_crypto/owner_key/store/secure_z7_authorized_owner_key_store.h"
#include "app/vault_crypto/owner_key/store/secure_z7_owner_key_operation_journal.h"

namespace zelvane {

inline constexpr char kZ7TerminalLocalBindingsInconsistent[] =
    "Z7 terminal onboarding local bindings are inconsistent.";
inline constexpr char kZ7TerminalRetryBodyInvalid[] = "Z7 terminal onboarding retry body is invalid.";
inline constexpr char kZ7TerminalRetryBindingsInconsistent[] =
    "Z7 terminal onboarding retry bindings are inconsistent.";
inline constexpr char kZ7TerminalReceiptNotAttached[] = "Z7 terminal onboarding receipt is not attached.";
inline constexpr char kZ7TerminalReceiptReadbackInconsistent[] =
    "Z7 terminal onboarding receipt readback is inconsistent.";
inline constexpr char kZ7ExpiredOnboardingJournalMismatch[] =
    "Expired onboarding journal does not match the held operation.";

// What the replay of a pending hold gave back.
struct Z7TerminalOnboardingSafetyHoldCompletionResult {
  std::string transitionRequestId;
  std::string requestBodySha256;
  std::string evidenceSha256;
  std::string receiptId;
  std::string receiptPayloadSha256;
  std::string receiptSignature;
  std::int64_t receiptSigningKeyVersion = 0;
  UtcInstant committedAt;

  bool operator==(const Z7TerminalOnboardingSafetyHoldCompletionResult&) const = default;
};

using Z7TerminalSessionCheck = std::function<void()>;

struct Z7PendingHoldCompletionRequest {
  std::string userId;
  std::string sessionToken;
  std::string stepUpAccessToken;
  std::string transitionRequestId;
  KeyAuthorityPendingSafetyHoldReplayRequest request;
  Z7TerminalSessionCheck requireCurrentSession;
  ZelvaneEmailOtpResolver emailOtpResolver;
};

struct Z7ExpiredCompletionRequest {
  std::string userId;
  std::string sessionToken;
  std::string stepUpAccessToken;
  ZelvaneZ7OwnerKeyOperation operation;
  std::string candidateOwnerKeyId;
  Z7TerminalSessionCheck requireCurrentSession;
  ZelvaneEmailOtpResolver emailOtpResolver;
};

// The replay of a pending hold through a terminal completion mount.
using Z7PendingHoldCompletionAction =
    std::function<QCoro::Task<Z7TerminalOnboardingSafetyHoldCompletionResult>(Z7PendingHoldCompletionRequest)>;
// The completion of an expired onboarding through a terminal completion
// mount (or the callbacks already mounted).
using Z7ExpiredCompletionAction =
    std::function<QCoro::Task<ZelvaneZ7ExpiredOnboardingCompletion>(Z7ExpiredCompletionRequest)>;

// Z7OwnerKeyOrchestrationException "Z7 terminal onboarding local bindings
// are inconsistent." unless the resume carries a candidate, the record exists
// and it names this user, operation, onboarding, generations, candidate owner
// key, factor, wrapper, digests and receipt digests. Gives the record.
const Z7OwnerKeyOperationJournalRecord& requireZ7TerminalOnboardingLocalBindings(
    std::string_view candidateOwnerKeyId, const std::optional<Z7OwnerKeyOperationJournalRecord>& record,
    const ZelvaneZ7OwnerKeyOperationResume& resume, std::string_view userId);

// Parses the registered hold body ("Z7 terminal onboarding retry body is
// invalid." for a body the Key Authority client refuses) and requires it to
// belong to this operation, journal, candidate and hold ("Z7 terminal
// onboarding retry bindings are inconsistent.").
KeyAuthorityPendingSafetyHoldReplayRequest requireZ7PendingTerminalOnboardingBindings(
    const Z7OwnerKeyOperationJournalRecord& record, const ZelvaneZ7PendingAuthorityReceiptReadback& pending,
    const ZelvaneZ7OwnerKeyOperationResume& resume, std::string_view userId);

// "Z7 terminal onboarding receipt readback is inconsistent." unless the
// attached receipt is the one the replay received for the pending request
// (commit time to the microsecond).
void requireZ7AttachedTerminalCompletion(const ZelvaneZ7AttachedAuthorityReceiptReadback& attached,
                                         const Z7TerminalOnboardingSafetyHoldCompletionResult& result,
                                         const ZelvaneZ7PendingAuthorityReceiptReadback& pending);

// The Key Authority form of a server step-up policy: lower case, "_" as "-".
std::string z7KeyAuthorityStepUpPolicyText(std::string_view serverPolicy);

struct Z7ExpiredHeldOnboardingRequest {
  std::string candidateOwnerKeyId;
  Z7ExpiredCompletionAction expiredCompletion;
  ZelvaneEmailOtpResolver emailOtpResolver;
  std::shared_ptr<Z7OwnerKeyOperationJournal> operationJournal;  // may be null
  std::shared_ptr<SecureZ7AuthorizedOwnerKeyStore> authorizedOwnerKeyStore;
  Z7TerminalSessionCheck requireCurrentSession;
  ZelvaneZ7OwnerKeyOperationResume resume;
  std::string sessionToken;
  std::string stepUpAccessToken;
  std::shared_ptr<Z7ExpiredOnboardingJournal> expiredOnboardingJournal;
  std::string userId;
};

// Completes a held onboarding whose reservation expired: checks the journal
// record against the held operation, writes the expired-onboarding record,
// runs the completion, clears the device's onboarding state and the record,
// and ends with ZelvaneZ7ExpiredOnboardingCompleted. A Key Authority
// "key_authority_conflict" after the expiry, with a journal record, becomes
// Z7InterruptedOnboardingRestartRequiredException(false). It never returns
// normally.
QCoro::Task<void> completeZ7ExpiredHeldOnboarding(Z7ExpiredHeldOnboardingRequest request);

class Z7TerminalOnboardingSafetyHoldCleanupService {
 public:
  // The app server port, the store and the journals must outlive each call.
  Z7TerminalOnboardingSafetyHoldCleanupService(std::shared_ptr<Z7KeyAuthorityAppServer> apiClient,
                                               std::shared_ptr<SecureZ7AuthorizedOwnerKeyStore> authorizedOwnerKeyStore,
                                               std::shared_ptr<Z7OwnerKeyOperationJournal> operationJournal,
                                               Z7PendingHoldCompletionAction pendingHoldCompletion,
                                               Z7ExpiredCompletionAction expiredCompletion,
                                               std::shared_ptr<Z7ExpiredOnboardingJournal> expiredOnboardingJournal);

  struct ReconcileRequest {
    std::string candidateOwnerKeyId;
    ZelvaneEmailOtpResolver emailOtpResolver;
    std::string operationId;
    Z7TerminalSessionCheck requireCurrentSession;
    std::string sessionToken;
    std::string stepUpAccessToken;
    std::string userId;
  };

  // Brings the held onboarding `operationId` to its final state and removes
  // the device's onboarding state of it. An expired hold from RESERVED ends
  // with ZelvaneZ7ExpiredOnboardingCompleted instead.
  QCoro::Task<void> reconcile(ReconcileRequest request) const;

 private:
  std::shared_ptr<Z7KeyAuthorityAppServer> apiClient_;
  std::shared_ptr<SecureZ7AuthorizedOwnerKeyStore> store_;
  std::shared_ptr<Z7OwnerKeyOperationJournal> journal_;
  Z7PendingHoldCompletionAction pendingHoldCompletion_;
  Z7ExpiredCompletionAction expiredCompletion_;
  std::shared_ptr<Z7ExpiredOnboardingJournal> expiredJournal_;
};

}  // namespace zelvane
