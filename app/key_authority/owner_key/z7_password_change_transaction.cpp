/*
 * Changes a password that lives in two places, the hosted-auth account and the owner-key wrapper,
 * and keeps a journal record so that an interrupted run can be taken up again. A run gets a
 * candidate, newly prepared or rebuilt from the journal and checked against the server, reads back
 * the operation's state, commits, and reads back once more. During the commit the saga calls back
 * for the hosted update, which is enclosed by two journal checkpoints: attempted before it,
 * committed after it. When a commit fails, the state read afterwards decides the outcome, not the
 * error. The session check is repeated around the awaits, so that a session ending during a
 * suspension stops the run before its next step.
 */
#include "app/key_authority/owner_key/z7_password_change_transaction.h"

#include <utility>

#include "app/api/owner_key/zelvane_z7_owner_key_operation_resume.h"
#include "app/auth/hosted/zelvane_password_policy.h"
#include "app/auth/hosted/zelvane_supabase_auth_client.h"
#include "app/auth/hosted/zelvane_supabase_auth_exception.h"
#include "app/key_authority/owner_key/z7_owner_key_orchestration_service.h"
#include "app/key_authority/z7_key_authority_app_server.h"

namespace zelvane {

namespace {

using State = ZelvanePasswordChangeTransactionState;
using OperationState = ZelvaneZ7OwnerKeyOperationState;

// Strips a fixed set of six ASCII characters, so the result does not depend on the locale. For "
// ab\n" begin stops at 1 and end at 3, which gives "ab"; a text of blanks alone gives an empty
// string.
std::string trimmed(std::string_view text) {
  const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && isSpace(text[begin])) ++begin;
  while (end > begin && isSpace(text[end - 1])) --end;
  return std::string(text.substr(begin, end - begin));
}

// Parses the body of the Key Authority request that the server keeps with the operation. Valid
// JSON that is not an object, such as an array, is refused as well, because the callers look
// fields up by name.
Json canonicalBody(const ZelvaneZ7OwnerKeyOperation& operation) {
  const Bytes bytes = operation.keyAuthorityRequest.bodyBytes();
  const std::optional<Json> parsed =
      tryParseJson(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  if (!parsed || !parsed->is_object()) throw StateError(kZ7PasswordChangeCanonicalInvalid);
  return *parsed;
}

std::string requiredString(const Json& body, std::string_view key) {
  const auto found = body.find(key);
  // A missing key, a value of another type and an empty string all count as incomplete, so a
  // caller never compares against an empty text.
  if (found == body.end() || !found->is_string() || found->get<std::string>().empty()) {
    throw StateError(kZ7PasswordChangeCanonicalIncomplete);
  }
  return found->get<std::string>();
}

// Reads whole seconds since the epoch: 1797674400 becomes 2026-12-19T10:00:00Z. Zero and negative
// numbers are refused together with missing and non-integer values.
UtcInstant epochUtc(const Json& body, std::string_view key) {
  const auto found = body.find(key);
  if (found == body.end() || !isJsonInteger(*found) || found->get<std::int64_t>() <= 0) {
    throw StateError(kZ7PasswordChangeCanonicalIncomplete);
  }
  return UtcInstant::fromSeconds(found->get<std::int64_t>());
}

// The hook reports a session that is no longer current by throwing; it returns nothing. An empty
// hook means that no check is made.
void check(const std::function<void()>& requireCurrent) {
  if (requireCurrent) requireCurrent();
}

// A resolver over the request's e-mail code callback, counting its attempts;
// none without a callback.
ZelvaneEmailOtpResolver emailOtpResolver(const ZelvanePasswordChangeRequest& request,
                                         std::function<void()> requireCurrent) {
  if (!request.emailCode) return {};
  // The counter is shared and not a plain capture, because copying the resolver copies its
  // captures; with a shared one all copies go on counting together.
  auto attempts = std::make_shared<int>(0);
  ZelvanePasswordChangeEmailCode callback = request.emailCode;
  // This is a coroutine that reads its captures again after the await, so the resolver object has
  // to stay alive until the returned task has finished.
  return [attempts, callback,
          requireCurrent](ZelvaneDeviceAuthorizationChallenge challenge) -> QCoro::Task<std::optional<std::string>> {
    check(requireCurrent);
    // Counted before the request is built, so the first request carries attempt 1 and not 0.
    ++*attempts;
    const ZelvaneZ2EmailOtpRequest codeRequest = zelvaneZ2EmailOtpRequestForChallenge(challenge, *attempts);
    std::optional<std::string> answer = co_await callback(codeRequest);
    // Waiting for a person to type a code can take long; the session is checked again before the
    // answer is handed on.
    check(requireCurrent);
    co_return answer;
  };
}

// The hosted-auth service's answer when the password is already the one
// sent.
bool isSamePasswordRefusal(const std::exception_ptr& failure) {
  // Rethrowing is the way to look at the type behind an exception_ptr. The pointer must not be
  // null, so the caller tests it first.
  try {
    std::rethrow_exception(failure);
  } catch (const ZelvaneSupabaseAuthException& e) {
    // Status and code must both match. A 422 with another code stays a real failure.
    return e.statusCode() == 422 && e.code() == std::optional<std::string>("same_password");
  } catch (...) {
    return false;
  }
}

std::string requiredSessionToken(const ZelvanePasswordChangeRequest& request) {
  // A missing token and one made of blanks end the same way. The caller gets the trimmed text,
  // never the raw one.
  const std::string token = request.sessionToken ? trimmed(*request.sessionToken) : std::string();
  if (token.empty()) throw StateError(kZ7PasswordChangeRequiresSession);
  return token;
}

QCoro::Task<Z7OwnerKeyOperationJournalRecord> requiredJournal(std::shared_ptr<Z7OwnerKeyOperationJournal> journal,
                                                              std::string transactionId, std::string userId) {
  std::optional<Z7OwnerKeyOperationJournalRecord> record = co_await journal->read(userId);
  // The journal is read by user, so it may hold a record of another operation. Such a record is
  // treated like none at all and not used for this transaction.
  if (!record || record->operationId() != transactionId) throw StateError(kZ7PasswordChangeJournalUnavailable);
  Z7OwnerKeyOperationJournalRecord value = std::move(*record);
  co_return value;
}

// Rebuilds the candidate after an interruption. The server's answer is accepted only where it
// agrees with what the journal recorded, in three rounds: the operation, the candidate material,
// and the body of the Key Authority request.
QCoro::Task<Z7PreparedOwnerKeyCandidate> resumePreparedPasswordRekey(std::shared_ptr<Z7KeyAuthorityAppServer> api,
                                                                     Z7OwnerKeyOperationJournalRecord record,
                                                                     ZelvanePasswordChangeRequest request) {
  // This reference stays valid over the await below because the record is a by-value parameter and
  // so lives in the coroutine's frame.
  const Z7OwnerKeyOperationJournalRecord::Fields& r = record.fields();
  // The candidate's authority id is optional in the record but needed here; testing it now is what
  // permits the dereference further down.
  if (r.ownerId != request.userId || r.purpose != "password-rekey" || !r.candidateAuthorityOwnerKeyId) {
    throw StateError(kZ7PasswordChangeJournalIncomplete);
  }
  const std::string sessionToken = request.sessionToken ? trimmed(*request.sessionToken) : std::string();
  ZelvaneZ7OwnerKeyOperationResume resume = co_await api->getZ7OwnerKeyOperationResume(
      r.operationId, sessionToken, request.accessToken, request.userId, false);
  const ZelvaneZ7OwnerKeyOperation& op = resume.operation;
  // The test for a missing candidate comes first, as the candidate is dereferenced right after
  // this block. Idempotency key and generations must match too, so an operation reused under the
  // same id does not pass.
  if (!resume.candidate || op.operationId != r.operationId || op.idempotencyKey != r.idempotencyKey ||
      op.purpose != ZelvaneZ7OwnerKeyOperationPurpose::passwordRekey || op.currentGeneration != r.currentGeneration ||
      op.candidateGeneration != r.candidateGeneration) {
    throw StateError(kZ7PasswordChangeReadbackMismatch);
  }
  const ZelvaneZ7OwnerKeyCandidateResume& c = *resume.candidate;
  // Covers the encrypted wrapper itself as well as the digests and the factor reference, so the
  // commit goes on with exactly the material that was journaled.
  if (c.factorReference() != r.factorReference || c.factorCommitmentSha256() != r.factorCommitmentSha256 ||
      c.wrapper() != r.encodedOwnerKeyWrapper || c.wrapperSha256() != r.wrapperSha256 ||
      c.passwordKdfSha256() != r.passwordKdfSha256 || c.packageRootSha256() != r.packageRootSha256 ||
      c.deathMaterialRootSha256() != r.deathMaterialRootSha256 || c.authIntentSha256() != r.authIntentSha256 ||
      c.rekeyVerifierSha256() != r.candidateVerifierSha256) {
    throw StateError(kZ7PasswordChangeReadbackMismatch);
  }
  const Json body = canonicalBody(op);
  // The same names that z7PasswordChangeJournalRecord reads from the body are compared here. A
  // field added to one of the two functions belongs in the other as well, or a change in it goes
  // unnoticed on resume.
  if (requiredString(body, "owner_id") != r.ownerId || requiredString(body, "operation_id") != r.operationId ||
      requiredString(body, "idempotency_key") != r.idempotencyKey || requiredString(body, "purpose") != r.purpose ||
      requiredString(body, "challenge_id") != r.challengeId ||
      requiredString(body, "challenge_nonce") != r.challengeNonce ||
      epochUtc(body, "issued_at") != r.challengeIssuedAt || epochUtc(body, "expires_at") != r.factorExpiresAt ||
      requiredString(body, "z7_intent_sha256") != r.z7IntentSha256 ||
      requiredString(body, "authority_binding_sha256") != r.authorityBindingSha256) {
    throw StateError(kZ7PasswordChangeBindingChanged);
  }
  // The references op and c point into the resume that is moved from here, so neither may be used
  // after this statement.
  Z7PreparedOwnerKeyCandidate candidate{
      std::move(resume.operation),
      std::move(*resume.candidate),
      *r.candidateAuthorityOwnerKeyId,
      r.derivedOwnerKeyId,
      ZelvaneZ7OwnerRecoveryShareARegistration::fromJson(r.ownerRecoveryShareARegistration),
      std::string()};
  co_return candidate;
}

}  // namespace

// The names become part of the in-doubt exception's message, so renaming one changes text that
// callers and tests can see.
std::string_view memberName(ZelvanePasswordChangeTransactionState state) {
  switch (state) {
    case State::prepared:
      return "prepared";
    case State::providerCommittedPendingVault:
      return "providerCommittedPendingVault";
    case State::committed:
      return "committed";
    case State::aborted:
      return "aborted";
    case State::safetyHold:
      return "safetyHold";
  }
  // Reached only for a value outside the enumerators. With no default label above, a compiler can
  // warn when a new state is not handled.
  return "";
}

ZelvanePasswordChangeRequest ZelvanePasswordChangeRequest::authenticated(
    std::string userId, std::optional<std::string> sessionToken, std::string accessToken, std::string currentPassword,
    std::string newPassword, ZelvanePasswordChangeEmailCode emailCode) {
  ZelvanePasswordChangeRequest request;
  request.kind = ZelvanePasswordChangeKind::authenticated;
  request.userId = std::move(userId);
  request.sessionToken = std::move(sessionToken);
  request.accessToken = std::move(accessToken);
  request.currentPassword = std::move(currentPassword);
  request.newPassword = std::move(newPassword);
  request.emailCode = std::move(emailCode);
  return request;
}

// The base class is initialised before the members, so the message is built while transactionId
// still holds its text; the move into the member comes after. A message ends like "(<id>,
// safetyHold)".
ZelvanePasswordChangeConsistencyInDoubtException::ZelvanePasswordChangeConsistencyInDoubtException(
    std::string transactionId, ZelvanePasswordChangeTransactionState state)
    : ZelvaneException("ZelvanePasswordChangeConsistencyInDoubtException(" + transactionId + ", " +
                       std::string(memberName(state)) + ")"),
      transactionId_(std::move(transactionId)),
      state_(state) {}

Z7OwnerKeyOperationJournalRecord z7PasswordChangeJournalRecord(const Z7PreparedOwnerKeyCandidate& candidate,
                                                               const std::string& userId) {
  const ZelvaneZ7OwnerKeyOperation& op = candidate.operation;
  const Json body = canonicalBody(op);
  const std::string purpose(wireValue(op.purpose));
  // The body must name the same owner, operation, idempotency key and purpose as the operation
  // around it. Otherwise the record would tie one operation's material to the challenge of
  // another.
  if (requiredString(body, "owner_id") != userId || requiredString(body, "operation_id") != op.operationId ||
      requiredString(body, "idempotency_key") != op.idempotencyKey || requiredString(body, "purpose") != purpose) {
    throw StateError(kZ7PasswordChangeCanonicalMismatch);
  }
  const ZelvaneZ7OwnerKeyCandidateResume& c = candidate.candidate;
  Z7OwnerKeyOperationJournalRecord::Fields fields;
  fields.ownerId = userId;
  fields.operationId = op.operationId;
  fields.idempotencyKey = op.idempotencyKey;
  fields.purpose = purpose;
  fields.currentGeneration = op.currentGeneration;
  fields.candidateGeneration = op.candidateGeneration;
  fields.candidateAuthorityOwnerKeyId = candidate.candidateAuthorityOwnerKeyId;
  fields.derivedOwnerKeyId = candidate.derivedOwnerKeyId;
  fields.factorReference = c.factorReference();
  fields.factorCommitmentSha256 = c.factorCommitmentSha256();
  // The factor's expiry is the body's expires_at, and the challenge's issue time its issued_at.
  // The resume compares the same pairs.
  fields.factorExpiresAt = epochUtc(body, "expires_at");
  fields.challengeId = requiredString(body, "challenge_id");
  fields.challengeNonce = requiredString(body, "challenge_nonce");
  fields.challengeIssuedAt = epochUtc(body, "issued_at");
  fields.encodedOwnerKeyWrapper = c.wrapper();
  fields.wrapperSha256 = c.wrapperSha256();
  fields.passwordKdfSha256 = c.passwordKdfSha256();
  fields.packageRootSha256 = c.packageRootSha256();
  fields.deathMaterialRootSha256 = c.deathMaterialRootSha256();
  fields.authIntentSha256 = c.authIntentSha256();
  fields.z7IntentSha256 = requiredString(body, "z7_intent_sha256");
  fields.authorityBindingSha256 = requiredString(body, "authority_binding_sha256");
  fields.candidateVerifierSha256 = c.rekeyVerifierSha256();
  fields.ownerRecoveryShareARegistration = candidate.ownerRecoveryShareARegistration.toJson();
  // The starting checkpoint, and the only one from which the change can still be aborted. It says
  // that no hosted update has been tried.
  fields.checkpoint = Z7OwnerKeyOperationCheckpoint::prepared;
  return Z7OwnerKeyOperationJournalRecord(std::move(fields));
}

Z7PasswordChangeTransaction::Z7PasswordChangeTransaction(Z7PasswordChangeDependencies dependencies,
                                                         ZelvanePasswordChangeRequest request,
                                                         Z7PreparedOwnerKeyCandidate candidate)
    : deps_(std::move(dependencies)), request_(std::move(request)), candidate_(std::move(candidate)) {}

// Combines what the journal knows about the hosted update with what the server says about the
// operation. The server alone cannot tell whether a password was sent whose answer got lost.
QCoro::Task<ZelvanePasswordChangeTransactionState> Z7PasswordChangeTransaction::readBack() {
  // Keeps the transaction alive while it is suspended. It needs an object owned by a shared_ptr;
  // on any other, shared_from_this throws.
  auto self = shared_from_this();
  check(deps_.requireCurrent);
  const std::optional<Z7OwnerKeyOperationJournalRecord> record = co_await deps_.journal->read(request_.userId);
  check(deps_.requireCurrent);
  // A missing record is accepted, since a successful commit has removed it by the time of the last
  // readback. A record of another operation is not.
  if (record && record->operationId() != transactionId()) throw StateError(kZ7PasswordChangeJournalOperationMismatch);
  // The two flags are only ever raised here, so an attempt known in memory is not forgotten when
  // the record is gone.
  if (record && record->checkpoint() == Z7OwnerKeyOperationCheckpoint::providerCommitted) providerCommitted_ = true;
  if (record && record->checkpoint() != Z7OwnerKeyOperationCheckpoint::prepared) providerCommitAttempted_ = true;
  const ZelvaneZ7OwnerKeyOperation operation = co_await deps_.apiClient->getZ7OwnerKeyOperation(
      transactionId(), requiredSessionToken(request_), request_.userId);
  check(deps_.requireCurrent);
  switch (operation.state) {
    case OperationState::reserved:
    case OperationState::keyAuthorityCandidatePrepared:
    case OperationState::hetznerCandidateVerified:
    case OperationState::authCommitRequired:
      // The server has not seen the auth step yet, so the local flag decides. With
      // AUTH_COMMIT_REQUIRED and a journaled attempt the password may already be changed, which
      // rules out prepared and with it an abort.
      co_return providerCommitAttempted_ ? State::providerCommittedPendingVault : State::prepared;
    case OperationState::authCommitted:
    case OperationState::keyAuthorityActivated:
    case OperationState::hetznerActivated:
      co_return State::providerCommittedPendingVault;
    case OperationState::committed:
      check(deps_.requireCurrent);
      // Clears what an interrupted run may have left behind. After a normal commit() the record is
      // already gone, so this call can also come when there is nothing to remove.
      co_await deps_.journal->clear(transactionId(), request_.userId);
      check(deps_.requireCurrent);
      co_return State::committed;
    case OperationState::safetyHold:
      co_return State::safetyHold;
  }
  // A state outside the enumerators is treated as a hold, which makes the caller throw and not
  // report success.
  co_return State::safetyHold;
}

// The callback the saga runs at its auth step. Calling it again after success does nothing, and
// calling it after a lost answer sends the password again.
QCoro::Task<void> Z7PasswordChangeTransaction::providerCommit() {
  auto self = shared_from_this();
  check(deps_.requireCurrent);
  if (providerCommitted_) co_return;
  // An attempt journaled by an earlier run may have changed the password
  // already; the service then refuses the same password again.
  const bool resumedAttempt = providerCommitAttempted_;
  // The attempt is journaled before the request goes out. If the process dies during the request,
  // the next run finds the attempt and knows that the password may have changed; the other order
  // would leave it at prepared and allow an abort.
  if (!providerCommitAttempted_) {
    check(deps_.requireCurrent);
    co_await deps_.journal->markProviderCommitAttempted(transactionId(), request_.userId);
    check(deps_.requireCurrent);
    providerCommitAttempted_ = true;
  }
  check(deps_.requireCurrent);
  // The error is kept and judged outside the handler, as one kind of refusal counts as success.
  std::exception_ptr failure;
  try {
    co_await deps_.updatePassword(request_.accessToken, request_.newPassword);
  } catch (...) {
    failure = std::current_exception();
  }
  // A same-password refusal is accepted only for an attempt left by an earlier run, where it means
  // that the first request got through. On a first attempt it means that the new password equals
  // the old one, and it is thrown like any other error.
  if (failure && !(resumedAttempt && isSamePasswordRefusal(failure))) std::rethrow_exception(failure);
  check(deps_.requireCurrent);
  // Set before the journal write, so if that write fails this object still knows that the update
  // went through and does not send it again.
  providerCommitted_ = true;
  check(deps_.requireCurrent);
  co_await deps_.journal->markProviderCommitted(transactionId(), request_.userId);
  check(deps_.requireCurrent);
}

QCoro::Task<void> Z7PasswordChangeTransaction::commit() {
  auto self = shared_from_this();
  check(deps_.requireCurrent);
  // Taken before the first await, so a missing token ends the commit before the journal or the
  // saga is touched.
  const std::string sessionToken = requiredSessionToken(request_);
  const Z7OwnerKeyOperationJournalRecord record =
      co_await requiredJournal(deps_.journal, transactionId(), request_.userId);
  check(deps_.requireCurrent);
  // Both flags are assigned from the record and not merely raised as in readBack, so the journal
  // decides what the callback below does.
  providerCommitAttempted_ = record.checkpoint() != Z7OwnerKeyOperationCheckpoint::prepared;
  providerCommitted_ = record.checkpoint() == Z7OwnerKeyOperationCheckpoint::providerCommitted;
  // The callback holds the transaction weakly, so a copy kept by the saga does not prolong its
  // life. While this commit runs, self keeps the object alive and the lock succeeds.
  std::weak_ptr<Z7PasswordChangeTransaction> weak = self;
  Z7PasswordChangeSaga::CommitAuth commitAuth = [weak]() -> QCoro::Task<void> {
    auto transaction = weak.lock();
    if (!transaction) throw StateError("Z7 password change transaction is gone.");
    co_await transaction->providerCommit();
  };
  // The saga chooses when to run commitAuth. An exception from it or from any later step leaves
  // this function before the clear below, so the record stays for the next run.
  co_await deps_.saga->commitPasswordRekey(commitAuth, emailOtpResolver(request_, deps_.requireCurrent), candidate_,
                                           deps_.requireCurrent, sessionToken, request_.accessToken, request_.userId);
  check(deps_.requireCurrent);
  co_await deps_.journal->clear(transactionId(), request_.userId);
  check(deps_.requireCurrent);
}

// Puts a prepared candidate on safety hold. The journal record is kept, and the new state is
// learned from a readback afterwards.
QCoro::Task<void> Z7PasswordChangeTransaction::abort() {
  auto self = shared_from_this();
  check(deps_.requireCurrent);
  const Z7OwnerKeyOperationJournalRecord record =
      co_await requiredJournal(deps_.journal, transactionId(), request_.userId);
  check(deps_.requireCurrent);
  if (record.checkpoint() != Z7OwnerKeyOperationCheckpoint::prepared) providerCommitAttempted_ = true;
  // Once an update may have been sent the account may already have the new password, and holding
  // the candidate would leave it without the matching wrapper. The change can then only go
  // forward.
  if (providerCommitAttempted_ || providerCommitted_) throw StateError(kZ7PasswordChangeCannotAbort);
  // The access token is passed twice on purpose of the signature: first for the Key Authority,
  // then for the step-up.
  co_await deps_.saga->putPreparedCandidateOnSafetyHold(
      request_.accessToken, emailOtpResolver(request_, deps_.requireCurrent), candidate_, deps_.requireCurrent,
      requiredSessionToken(request_), request_.accessToken, request_.userId);
  check(deps_.requireCurrent);
}

QCoro::Task<Z7PreparedOwnerKeyCandidate> Z7OrchestrationPasswordChangeSaga::preparePasswordRekey(
    std::string currentPassword, ZelvaneEmailOtpResolver emailOtpResolver, std::string newPassword,
    OnPrepared onPrepared, SessionCheck requireCurrentSession, std::string sessionToken, std::string accessToken,
    std::string userId) {
  // The local copy keeps the service alive while the call is suspended, even if this adapter is
  // destroyed meanwhile.
  auto service = service_;
  Z7PreparedOwnerKeyCandidate prepared = co_await service->preparePasswordRekey(
      std::move(currentPassword), std::move(emailOtpResolver), std::move(newPassword), std::move(onPrepared),
      std::move(requireCurrentSession), std::move(sessionToken), std::move(accessToken), std::move(userId));
  co_return prepared;
}

QCoro::Task<void> Z7OrchestrationPasswordChangeSaga::commitPasswordRekey(
    CommitAuth commitAuth, ZelvaneEmailOtpResolver emailOtpResolver, Z7PreparedOwnerKeyCandidate candidate,
    SessionCheck requireCurrentSession, std::string sessionToken, std::string accessToken, std::string userId) {
  auto service = service_;
  co_await service->commitPasswordRekey(std::move(commitAuth), std::move(emailOtpResolver), std::move(candidate),
                                        std::move(requireCurrentSession), std::move(sessionToken),
                                        std::move(accessToken), std::move(userId));
}

// Takes two access tokens, with the Key Authority's first and the session token in between. All
// are plain strings, so a mixed-up order would compile.
QCoro::Task<void> Z7OrchestrationPasswordChangeSaga::putPreparedCandidateOnSafetyHold(
    std::string keyAuthorityAccessToken, ZelvaneEmailOtpResolver emailOtpResolver,
    Z7PreparedOwnerKeyCandidate candidate, SessionCheck requireCurrentSession, std::string sessionToken,
    std::string stepUpAccessToken, std::string userId) {
  auto service = service_;
  co_await service->putPreparedCandidateOnSafetyHold(
      std::move(keyAuthorityAccessToken), std::move(emailOtpResolver), std::move(candidate),
      std::move(requireCurrentSession), std::move(sessionToken), std::move(stepUpAccessToken), std::move(userId));
}

Z7PasswordChangeDependencies z7PasswordChangeDependencies(std::shared_ptr<const Z7OwnerKeyOrchestrationService> service,
                                                          std::shared_ptr<ZelvaneSupabaseAuthClient> authClient,
                                                          std::shared_ptr<Z7OwnerKeyOperationJournal> journal,
                                                          std::function<void()> requireCurrent) {
  Z7PasswordChangeDependencies dependencies;
  // Read before the service is moved into the saga further down; after that move the pointer is
  // empty.
  dependencies.apiClient = service->apiClient();
  // The lambda shares ownership of the auth client, so the client lives as long as any copy of
  // these dependencies.
  dependencies.updatePassword = [authClient](std::string accessToken, std::string newPassword) -> QCoro::Task<void> {
    co_await authClient->updatePassword(std::move(accessToken), std::move(newPassword));
  };
  dependencies.journal = std::move(journal);
  dependencies.saga = std::make_shared<Z7OrchestrationPasswordChangeSaga>(std::move(service));
  dependencies.requireCurrent = std::move(requireCurrent);
  return dependencies;
}

QCoro::Task<std::shared_ptr<Z7PasswordChangeTransaction>> prepareZ7PasswordChangeTransaction(
    Z7PasswordChangeDependencies dependencies, ZelvanePasswordChangeRequest request) {
  // Copied out because the dependencies are moved into the transaction at the end, while the hook
  // is also needed by the callback and the checks in between.
  const std::function<void()> requireCurrent = dependencies.requireCurrent;
  check(requireCurrent);
  if (request.kind != ZelvanePasswordChangeKind::authenticated) throw StateError(kZ7PasswordChangeLevel2Separate);
  // The current password is asked for even when a journaled candidate is resumed, although that
  // branch does not go on to use it.
  if (request.currentPassword.empty() || !request.sessionToken || trimmed(*request.sessionToken).empty()) {
    throw StateError(kZ7PasswordChangeRequiresCurrentProof);
  }
  check(requireCurrent);
  std::optional<Z7OwnerKeyOperationJournalRecord> record = co_await dependencies.journal->read(request.userId);
  check(requireCurrent);
  std::optional<Z7PreparedOwnerKeyCandidate> candidate;
  // No record means a new change. With a record the saga's preparation is skipped, so a second run
  // does not prepare a second candidate.
  if (!record) {
    auto journal = dependencies.journal;
    const std::string userId = request.userId;
    // Captures the journal, the user id and the hook by value, because the saga runs it later and
    // may keep copies of it.
    Z7PasswordChangeSaga::OnPrepared onPrepared =
        [journal, userId, requireCurrent](Z7PreparedOwnerKeyCandidate prepared) -> QCoro::Task<void> {
      check(requireCurrent);
      // Building the record also checks the request body, so a candidate whose body does not fit
      // is refused before anything is written.
      Z7OwnerKeyOperationJournalRecord entry = z7PasswordChangeJournalRecord(prepared, userId);
      // commit() throws when it finds no record of this operation, so the saga has to have run
      // this callback before a new candidate can be committed.
      co_await journal->write(std::move(entry));
      check(requireCurrent);
    };
    candidate.emplace(co_await dependencies.saga->preparePasswordRekey(
        request.currentPassword, emailOtpResolver(request, requireCurrent), request.newPassword, onPrepared,
        requireCurrent, trimmed(*request.sessionToken), request.accessToken, request.userId));
  } else {
    check(requireCurrent);
    candidate.emplace(co_await resumePreparedPasswordRekey(dependencies.apiClient, std::move(*record), request));
  }
  check(requireCurrent);
  check(requireCurrent);
  // Created through make_shared because the transaction's methods call shared_from_this.
  auto transaction =
      std::make_shared<Z7PasswordChangeTransaction>(std::move(dependencies), std::move(request), std::move(*candidate));
  co_return transaction;
}

QCoro::Task<ZelvanePasswordChangeResult> executeZ7PasswordChangeTransaction(Z7PasswordChangeDependencies dependencies,
                                                                            ZelvanePasswordChangeRequest request) {
  const std::function<void()> requireCurrent = dependencies.requireCurrent;
  check(requireCurrent);
  // A password that breaks the policy is refused before the journal, the server or the saga is
  // touched, so nothing needs to be undone.
  requireZelvanePasswordPolicy(request.newPassword);
  check(requireCurrent);
  std::shared_ptr<Z7PasswordChangeTransaction> transaction =
      co_await prepareZ7PasswordChangeTransaction(std::move(dependencies), std::move(request));
  check(requireCurrent);
  const std::string id = transaction->transactionId();
  // Read before committing, for runs that take up an earlier one: if the server has already
  // finished, the readback clears the journal and the run ends here with no second commit.
  State state = co_await transaction->readBack();
  check(requireCurrent);
  if (state == State::committed) {
    ZelvanePasswordChangeResult done{id, State::committed};
    co_return done;
  }
  if (state == State::safetyHold || state == State::aborted) {
    throw ZelvanePasswordChangeConsistencyInDoubtException(id, state);
  }
  // C++ does not allow co_await inside a catch handler, so the handler only sets this flag and the
  // recovery follows after it.
  bool commitFailed = false;
  try {
    co_await transaction->commit();
    check(requireCurrent);
  } catch (...) {
    // The error itself is dropped, as it cannot tell how far the commit got. If it came from the
    // session check, the check that follows throws again as long as the session is still not
    // current.
    commitFailed = true;
  }
  if (commitFailed) {
    check(requireCurrent);
    state = co_await transaction->readBack();
    check(requireCurrent);
    // The commit can fail on this side after the server has finished, for example when only the
    // last answer was lost. That still counts as success.
    if (state == State::committed) {
      ZelvanePasswordChangeResult done{id, State::committed};
      co_return done;
    }
    // Prepared means that no hosted update was tried, so the candidate can go on hold. For
    // providerCommittedPendingVault the abort is skipped and the journal stays, which lets the
    // next run continue the commit.
    if (state == State::prepared) {
      co_await transaction->abort();
      check(requireCurrent);
      state = co_await transaction->readBack();
      check(requireCurrent);
    }
    // Thrown even when the abort went well. The state it carries is the one read last, so a clean
    // abort reports safetyHold.
    throw ZelvanePasswordChangeConsistencyInDoubtException(id, state);
  }
  check(requireCurrent);
  state = co_await transaction->readBack();
  check(requireCurrent);
  // A commit that returned normally is not enough: the server's own state has to say committed
  // before success is reported.
  if (state != State::committed) throw ZelvanePasswordChangeConsistencyInDoubtException(id, state);
  ZelvanePasswordChangeResult done{id, State::committed};
  co_return done;
}

}  // namespace zelvane
