// Changing the vault password of a signed-in owner as one journalled
// transaction: the password at the hosted authentication service and the
// owner key's wrapper (re-wrapped under the new password as the next owner-key
// generation) change together. The operation journal's checkpoints tell after
// any interruption whether the hosted-auth password may already have changed;
// the candidate is aborted into a safety hold only while that is certainly not
// the case, and otherwise the caller learns that consistency is in doubt.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <QCoroTask>

#include "app/api/client/zelvane_email_otp_retry.h"
#include "app/auth/zelvane_z2_email_otp_completion.h"
#include "app/core/errors.h"
#include "app/core/json.h"
#include "app/key_authority/owner_key/z7_owner_key_prepared_candidate.h"
#include "app/vault_crypto/owner_key/store/secure_z7_owner_key_operation_journal.h"

namespace zelvane {

class Z7KeyAuthorityAppServer;
class Z7OwnerKeyOrchestrationService;
class ZelvaneSupabaseAuthClient;

inline constexpr char kZ7PasswordChangeLevel2Separate[] =
    "Level 2 recovery is separate from authenticated Z7 password re-key.";
inline constexpr char kZ7PasswordChangeRequiresCurrentProof[] =
    "Authenticated Z7 password re-key requires current K_owner proof.";
inline constexpr char kZ7PasswordChangeRequiresSession[] = "Authenticated Z7 password change requires the Z2 session.";
inline constexpr char kZ7PasswordChangeJournalUnavailable[] = "Pending Z7 password change journal is unavailable.";
inline constexpr char kZ7PasswordChangeJournalOperationMismatch[] =
    "Z7 password change journal operation does not match.";
inline constexpr char kZ7PasswordChangeCannotAbort[] =
    "Z7 password change cannot abort after provider commit was attempted.";
inline constexpr char kZ7PasswordChangeJournalIncomplete[] = "Pending Z7 password change journal is incomplete.";
inline constexpr char kZ7PasswordChangeReadbackMismatch[] = "Pending Z7 password change readback does not match.";
inline constexpr char kZ7PasswordChangeBindingChanged[] = "Pending Z7 password change authority binding changed.";
inline constexpr char kZ7PasswordChangeCanonicalInvalid[] = "Z7 password change canonical request is invalid.";
inline constexpr char kZ7PasswordChangeCanonicalIncomplete[] = "Z7 password change canonical request is incomplete.";
inline constexpr char kZ7PasswordChangeCanonicalMismatch[] = "Z7 password change canonical binding does not match.";

enum class ZelvanePasswordChangeKind { authenticated };

enum class ZelvanePasswordChangeTransactionState {
  prepared,
  providerCommittedPendingVault,
  committed,
  aborted,
  safetyHold
};
// "prepared", "providerCommittedPendingVault", "committed", "aborted", "safetyHold".
std::string_view memberName(ZelvanePasswordChangeTransactionState state);

// Asks the owner for the e-mail code of a challenge; none when cancelled.
using ZelvanePasswordChangeEmailCode = std::function<QCoro::Task<std::optional<std::string>>(ZelvaneZ2EmailOtpRequest)>;

struct ZelvanePasswordChangeRequest {
  ZelvanePasswordChangeKind kind = ZelvanePasswordChangeKind::authenticated;
  std::string userId;
  // The bearer token of the current Z2 device-bound session.
  std::optional<std::string> sessionToken;
  // The hosted-auth access token.
  std::string accessToken;
  std::string currentPassword;
  std::string newPassword;
  ZelvanePasswordChangeEmailCode emailCode;

  static ZelvanePasswordChangeRequest authenticated(std::string userId, std::optional<std::string> sessionToken,
                                                    std::string accessToken, std::string currentPassword,
                                                    std::string newPassword, ZelvanePasswordChangeEmailCode emailCode);
};

struct ZelvanePasswordChangeResult {
  std::string transactionId;
  ZelvanePasswordChangeTransactionState state = ZelvanePasswordChangeTransactionState::committed;
};

class ZelvanePasswordChangeConsistencyInDoubtException : public ZelvaneException {
 public:
  ZelvanePasswordChangeConsistencyInDoubtException(std::string transactionId,
                                                   ZelvanePasswordChangeTransactionState state);
  const std::string& transactionId() const { return transactionId_; }
  ZelvanePasswordChangeTransactionState state() const { return state_; }

 private:
  std::string transactionId_;
  ZelvanePasswordChangeTransactionState state_;
};

// The saga operations the transaction runs.
class Z7PasswordChangeSaga {
 public:
  using OnPrepared = std::function<QCoro::Task<void>(Z7PreparedOwnerKeyCandidate)>;
  using CommitAuth = std::function<QCoro::Task<void>()>;
  using SessionCheck = std::function<void()>;

  virtual ~Z7PasswordChangeSaga() = default;
  virtual QCoro::Task<Z7PreparedOwnerKeyCandidate> preparePasswordRekey(
      std::string currentPassword, ZelvaneEmailOtpResolver emailOtpResolver, std::string newPassword,
      OnPrepared onPrepared, SessionCheck requireCurrentSession, std::string sessionToken, std::string accessToken,
      std::string userId) = 0;
  virtual QCoro::Task<void> commitPasswordRekey(CommitAuth commitAuth, ZelvaneEmailOtpResolver emailOtpResolver,
                                                Z7PreparedOwnerKeyCandidate candidate,
                                                SessionCheck requireCurrentSession, std::string sessionToken,
                                                std::string accessToken, std::string userId) = 0;
  virtual QCoro::Task<void> putPreparedCandidateOnSafetyHold(std::string keyAuthorityAccessToken,
                                                             ZelvaneEmailOtpResolver emailOtpResolver,
                                                             Z7PreparedOwnerKeyCandidate candidate,
                                                             SessionCheck requireCurrentSession,
                                                             std::string sessionToken, std::string stepUpAccessToken,
                                                             std::string userId) = 0;
};

// The saga operations of the owner-key orchestration service.
class Z7OrchestrationPasswordChangeSaga final : public Z7PasswordChangeSaga {
 public:
  // The service must outlive the adapter's calls.
  explicit Z7OrchestrationPasswordChangeSaga(std::shared_ptr<const Z7OwnerKeyOrchestrationService> service)
      : service_(std::move(service)) {}

  QCoro::Task<Z7PreparedOwnerKeyCandidate> preparePasswordRekey(std::string currentPassword,
                                                                ZelvaneEmailOtpResolver emailOtpResolver,
                                                                std::string newPassword, OnPrepared onPrepared,
                                                                SessionCheck requireCurrentSession,
                                                                std::string sessionToken, std::string accessToken,
                                                                std::string userId) override;
  QCoro::Task<void> commitPasswordRekey(CommitAuth commitAuth, ZelvaneEmailOtpResolver emailOtpResolver,
                                        Z7PreparedOwnerKeyCandidate candidate, SessionCheck requireCurrentSession,
                                        std::string sessionToken, std::string accessToken, std::string userId) override;
  QCoro::Task<void> putPreparedCandidateOnSafetyHold(std::string keyAuthorityAccessToken,
                                                     ZelvaneEmailOtpResolver emailOtpResolver,
                                                     Z7PreparedOwnerKeyCandidate candidate,
                                                     SessionCheck requireCurrentSession, std::string sessionToken,
                                                     std::string stepUpAccessToken, std::string userId) override;

 private:
  std::shared_ptr<const Z7OwnerKeyOrchestrationService> service_;
};

// Changes the hosted-auth password (the hosted-auth client's updatePassword).
using Z7HostedPasswordUpdate = std::function<QCoro::Task<void>(std::string accessToken, std::string newPassword)>;

// What a transaction works with; all must outlive it.
struct Z7PasswordChangeDependencies {
  std::shared_ptr<Z7KeyAuthorityAppServer> apiClient;
  Z7HostedPasswordUpdate updatePassword;
  std::shared_ptr<Z7OwnerKeyOperationJournal> journal;
  std::shared_ptr<Z7PasswordChangeSaga> saga;
  // Throws when the signed-in state is no longer current.
  std::function<void()> requireCurrent;
};

class Z7PasswordChangeTransaction : public std::enable_shared_from_this<Z7PasswordChangeTransaction> {
 public:
  Z7PasswordChangeTransaction(Z7PasswordChangeDependencies dependencies, ZelvanePasswordChangeRequest request,
                              Z7PreparedOwnerKeyCandidate candidate);

  // The candidate's operation id.
  const std::string& transactionId() const { return candidate_.operation.operationId; }
  const Z7PreparedOwnerKeyCandidate& candidate() const { return candidate_; }
  bool providerCommitAttempted() const { return providerCommitAttempted_; }
  bool providerCommitted() const { return providerCommitted_; }

  // The state from the journal and the server operation; a COMMITTED
  // operation clears the journal first.
  QCoro::Task<ZelvanePasswordChangeTransactionState> readBack();
  // Commits the candidate; the hosted-auth password changes at the saga's
  // AUTH_COMMIT_REQUIRED step, between the two journal checkpoints.
  QCoro::Task<void> commit();
  // Puts the candidate on safety hold while the hosted-auth password is
  // certainly unchanged.
  QCoro::Task<void> abort();

 private:
  QCoro::Task<void> providerCommit();

  Z7PasswordChangeDependencies deps_;
  ZelvanePasswordChangeRequest request_;
  Z7PreparedOwnerKeyCandidate candidate_;
  bool providerCommitAttempted_ = false;
  bool providerCommitted_ = false;
};

// The journal record of a freshly prepared password re-key candidate; state
// errors "Z7 password change canonical request is invalid." / "... is
// incomplete." / "... canonical binding does not match.".
Z7OwnerKeyOperationJournalRecord z7PasswordChangeJournalRecord(const Z7PreparedOwnerKeyCandidate& candidate,
                                                               const std::string& userId);

// The dependencies over the app's own parts: the service's server port,
// the hosted-auth client's password update, the journal and the saga.
Z7PasswordChangeDependencies z7PasswordChangeDependencies(std::shared_ptr<const Z7OwnerKeyOrchestrationService> service,
                                                          std::shared_ptr<ZelvaneSupabaseAuthClient> authClient,
                                                          std::shared_ptr<Z7OwnerKeyOperationJournal> journal,
                                                          std::function<void()> requireCurrent);

// Prepares a new candidate, or resumes the one the journal names.
QCoro::Task<std::shared_ptr<Z7PasswordChangeTransaction>> prepareZ7PasswordChangeTransaction(
    Z7PasswordChangeDependencies dependencies, ZelvanePasswordChangeRequest request);

// The whole change: the committed result, or the in-doubt exception with the
// state read back after a failed commit (and after the abort, when one was
// made). Failures of the preparation, the read-backs, the abort and the
// currentness check pass on unchanged.
QCoro::Task<ZelvanePasswordChangeResult> executeZ7PasswordChangeTransaction(Z7PasswordChangeDependencies dependencies,
                                                                            ZelvanePasswordChangeRequest request);

}  // namespace zelvane
