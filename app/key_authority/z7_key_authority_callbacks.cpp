/*
 * Runs the flows that need the app server and the Key Authority together: staging a device
 * enrollment, opening a live factor lease, level-2 recovery and resuming an interrupted
 * onboarding. A lease call keeps its progress in one shared run record: the installation key is
 * settled first, an unacknowledged enrollment is reconciled next, and then the lease is authorized
 * by the app server, reserved and consumed at the Key Authority, and opened. The caller's session
 * check is repeated between the awaited steps of these flows, so a session that ends midway can
 * stop the work before the next request. Shared ownership keeps the object alive while its
 * coroutines are suspended.
 */
#include "app/key_authority/z7_key_authority_callbacks.h"

#include <set>

#include "app/api/client/zelvane_api_exception.h"
#include "app/api/client/zelvane_api_text.h"
#include "app/core/hex.h"
#include "app/core/secure_random.h"
#include "app/core/uuid.h"
#include "app/key_authority/enrollment/device_enrollment_journal.h"
#include "app/key_authority/level2/z7_level2_owner_key_recovery.h"
#include "app/key_authority/onboarding/z7_terminal_onboarding_completion.h"
#include "app/key_authority/z7_key_authority_challenge_signature.h"
#include "app/records/devices/device_enrollment_request.h"
#include "app/records/devices/device_enrollment_validation.h"

namespace zelvane {

namespace {

// An empty callback means that no session check was asked for. The callback's outcome is not read,
// so it can stop a flow only by throwing.
void check(const Z7RequireCurrentSession& requireCurrentSession) {
  if (requireCurrentSession) requireCurrentSession();
}

// Reduces a ticket to a digest of its transcript bytes, so tryEnrollmentAttempt can compare a
// ticket from the server with the retained one through a single string.
std::string ticketDigest(const DeviceEnrollmentTicket& ticket) {
  return deviceEnrollmentDigest(bytesOf(ticket.transcript()));
}

}  // namespace

// Builds the text from 16 random bytes, with the version and variant bits forced. The result has
// 36 characters: 32 hex digits and 4 hyphens.
std::string newZ7UuidV4(SecureRandom& random) {
  Bytes bytes(16);
  // The source is asked for one byte at a time, so one UUID takes sixteen separate fills; a
  // scripted random source has to allow for that.
  for (auto& byte : bytes) {
    std::uint8_t one = 0;
    random.fill(std::span<std::uint8_t>(&one, 1));
    byte = one;
  }
  // The masks keep the random low bits and overwrite the fixed ones: in byte 6, 0xAB becomes 0x4B;
  // in byte 8, 0xFF becomes 0xBF and 0x00 becomes 0x80. The text then passes requireZ7UuidV4.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Hyphens before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 grouping. This puts the high digit
    // of byte 6 at text index 14, where requireZ7UuidV4 looks for the version.
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += kHex[bytes[i] >> 4];
    text += kHex[bytes[i] & 0x0F];
  }
  return text;
}

// The canonical form is tested before index 14 is read, and the short-circuit must stay in that
// order so that text refused by the first test is never indexed. The name goes into the message,
// so a caller can tell which identifier was refused.
void requireZ7UuidV4(std::string_view value, std::string_view name) {
  // Canonical lower-case text whose version digit is 4 and variant digit 8, 9, a or b.
  const bool v4 = isCanonicalRfcUuid(value) && value[14] == '4';
  if (!v4) {
    throw FormatException(std::string(name) + " must be a canonical UUID v4.");
  }
}

std::shared_ptr<Z7KeyAuthorityCallbacks> Z7KeyAuthorityCallbacks::create(
    std::shared_ptr<Z7KeyAuthorityAppServer> appServer, std::shared_ptr<KeyAuthorityClient> keyAuthorityClient,
    const Clock& clock, Scheduler& scheduler, SecureRandom& random, Options options) {
  // The constructor is private, so std::make_shared could not call it. The object must be owned by
  // a shared_ptr from the start, because the coroutines call shared_from_this, which throws
  // std::bad_weak_ptr otherwise.
  return std::shared_ptr<Z7KeyAuthorityCallbacks>(new Z7KeyAuthorityCallbacks(
      std::move(appServer), std::move(keyAuthorityClient), clock, scheduler, random, std::move(options)));
}

// The boundaries are built from the member appServer_, since the parameter has been moved from by
// then. This relies on appServer_ being declared before them in the class: members are initialized
// in declaration order, not in the order of this list.
Z7KeyAuthorityCallbacks::Z7KeyAuthorityCallbacks(std::shared_ptr<Z7KeyAuthorityAppServer> appServer,
                                                 std::shared_ptr<KeyAuthorityClient> keyAuthorityClient,
                                                 const Clock& clock, Scheduler& scheduler, SecureRandom& random,
                                                 Options options)
    : appServer_(std::move(appServer)),
      keyAuthorityClient_(std::move(keyAuthorityClient)),
      clock_(clock),
      scheduler_(scheduler),
      random_(random),
      options_(std::move(options)),
      lifecycleBoundary_(appServer_, clock),
      expiredOnboardingBoundary_(appServer_, clock),
      releaseHeadBoundary_(appServer_, clock),
      onboardingAccessBoundary_(appServer_, clock),
      heartbeatBoundary_(appServer_, clock) {}

// Const for the object, but each call still draws from the random source, which is held by
// reference.
std::string Z7KeyAuthorityCallbacks::newUuidV4() const { return newZ7UuidV4(random_); }

QCoro::Task<void> Z7KeyAuthorityCallbacks::stageDeviceEnrollmentTicket(
    DeviceEnrollmentTicket ticket, Z7RequireCurrentSession requireCurrentSession) const {
  // Holds the object for the whole coroutine. Without it, a caller that drops its last pointer
  // during an await would leave the resumed code reading destroyed members.
  auto self = shared_from_this();
  check(requireCurrentSession);
  if (!options_.ownerPurgeContext || !options_.deviceEnrollmentJournal || !options_.installationKeyReader) {
    throw ZelvaneApiConfigurationException("The original enrollment installation boundary is unavailable.");
  }
  const Z7OwnerPurgeContext& context = *options_.ownerPurgeContext;
  // The ticket must name this installation, device generation, device, user and public key. This
  // runs before the journal is called, so a ticket refused here is never staged.
  ticket.requireTarget(context.clientInstallId, context.deviceGeneration, context.deviceId, context.userId,
                       context.publicJwk.value("x", std::string()));
  co_await options_.deviceEnrollmentJournal->stage(std::move(ticket), options_.installationKeyResolver,
                                                   options_.installationKeyReader, requireCurrentSession);
  // The session may have ended while the journal was working. A throw here reports that, but
  // nothing in this method takes the staged ticket back.
  check(requireCurrentSession);
}

// ---- live factor lease

struct Z7KeyAuthorityCallbacks::Authorization {
  ZelvaneZ7FactorLeaseAuthorization authorization;
  // Kept next to the authorization because tryEnrollmentAttempt compares its id with the
  // challenge_id in the compound enrollment body.
  ZelvaneDeviceAuthorizationChallenge challenge;
};

// The state of one live factor lease call.
struct Z7KeyAuthorityCallbacks::LeaseRun {
  Z7LiveFactorLeaseRequest request;
  ZelvaneAuthFlowObservationPtr observation;
  // Filled by openLiveFactorLease before reconciliation or authorization starts. Those steps
  // dereference it without a test, so that order has to hold.
  std::optional<KeyAuthorityInstallationKey> installationKey;
  // Empty when there is no journal or owner context, or when the journal has no entry. Journal
  // steps return a new state that replaces this one, and the next step must be given that latest
  // state.
  std::optional<DeviceEnrollmentJournalState> state;
  std::set<std::string> usedIdentifiers;
  // Starts true and is narrowed with every remembered failure. It stays true only while each of
  // them was an expired ticket answered with a conflict; once false it never returns to true.
  bool renewal = true;
  // Set in the same step that can turn renewal false, so it holds an exception whenever
  // reconcileEnrollment has to rethrow it.
  std::exception_ptr firstFailure;
};

QCoro::Task<std::shared_ptr<KeyAuthorityFactorLease>> Z7KeyAuthorityCallbacks::openLiveFactorLease(
    Z7LiveFactorLeaseRequest request) const {
  auto self = shared_from_this();
  auto run = std::make_shared<LeaseRun>();
  // The request moves into the run and r refers to it there, so the helper coroutines read the
  // same values. The parameter must not be read after this line.
  run->request = std::move(request);
  const Z7LiveFactorLeaseRequest& r = run->request;
  // Taken once, before the first suspension, and carried in the run so that signing and the email
  // step report to the same observation.
  run->observation = currentZelvaneAuthFlowObservation();
  check(r.requireCurrentSession);
  requireZ7UuidV4(r.operationId, "operationId");
  requireZ7UuidV4(r.idempotencyKey, "idempotencyKey");
  // Testing the opener here avoids consuming a lease that could not be opened afterwards. The user
  // is compared only when an owner context exists.
  if (!options_.factorLeaseOpener || (options_.ownerPurgeContext && options_.ownerPurgeContext->userId != r.userId)) {
    throw ZelvaneApiConfigurationException("Z7 live-factor runtime is unavailable.");
  }
  if (options_.ownerPurgeContext && options_.deviceEnrollmentJournal) {
    run->state =
        co_await options_.deviceEnrollmentJournal->readState(r.userId, options_.ownerPurgeContext->clientInstallId);
  }
  check(r.requireCurrentSession);

  if (!run->state) {
    // With an owner context only the reader is accepted. If it is missing the call fails; it does
    // not fall back to the resolver.
    const InstallationKeyOperation& chosen =
        options_.ownerPurgeContext ? options_.installationKeyReader : options_.installationKeyResolver;
    if (!chosen) throw ZelvaneApiConfigurationException("Z7 installation key is unavailable.");
    run->installationKey = co_await chosen();
  } else {
    if (!options_.installationKeyReader || !options_.deviceEnrollmentJournal) {
      throw ZelvaneApiConfigurationException("The existing installation read boundary is unavailable.");
    }
    // A known winner is staged in preference to the original ticket. The ticket is a copy, so
    // moving it into the journal call leaves the run's state whole.
    DeviceEnrollmentTicket ticket = run->state->winnerTicket ? *run->state->winnerTicket : run->state->originalTicket;
    DeviceEnrollmentJournalState staged = co_await options_.deviceEnrollmentJournal->stage(
        std::move(ticket), options_.installationKeyResolver, options_.installationKeyReader, r.requireCurrentSession);
    run->state = std::move(staged);
    // The key comes from the journal entry and not from a fresh read, so the lease is requested
    // for the recipient retained with the enrollment.
    if (!run->state->originalKeys) throw FormatException("The original public recipient was not retained.");
    run->installationKey = *run->state->originalKeys;
  }
  check(r.requireCurrentSession);

  // An open enrollment has to be settled before the lease is requested. If this throws, no plain
  // lease authorization is started; an acknowledged entry is skipped.
  if (run->state && !run->state->acknowledged) co_await reconcileEnrollment(run);

  // Uses the caller's own identifiers, with no ticket and no mode, which makes this a plain lease
  // and not a compound enrollment.
  Authorization authorized =
      co_await authorizeFactorLease(run, r.operationId, r.idempotencyKey, std::nullopt, std::nullopt);
  const ZelvaneZ7FactorLeaseAuthorization& authorization = authorized.authorization;
  std::shared_ptr<KeyAuthorityClient> client = keyAuthorityClient_;
  // The app server's canonical body and its digest are forwarded as received. Building the body
  // again here could change the bytes that the digest covers.
  const KeyAuthorityFactorLeaseChallenge challenge = co_await client->reserveFactorLeaseFromCanonicalBody(
      r.keyAuthorityAccessToken, authorization.keyAuthorityRequest.bodyBase64Url(),
      authorization.keyAuthorityRequest.bodySha256(), run->installationKey->sealingKeySha256);
  check(r.requireCurrentSession);
  // The reservation must repeat the operation, idempotency key, owner and expiry that were
  // authorized. One difference is enough to stop before anything is consumed.
  if (challenge.operationId != r.operationId || challenge.idempotencyKey != r.idempotencyKey ||
      challenge.ownerId != r.userId || challenge.expiresAt != authorization.expiresAt) {
    throw FormatException("Z7 live-factor reservation does not match its authorization.");
  }
  check(r.requireCurrentSession);
  // The remaining values are copied from the checked challenge, so the consume request names the
  // install id, device, generation and key thumbprint exactly as the Key Authority reported them.
  KeyAuthorityConsumeFactorLeaseRequest consume;
  consume.bearerToken = r.keyAuthorityAccessToken;
  consume.challengeExpiresAt = challenge.expiresAt;
  consume.challengeId = challenge.challengeId;
  consume.challengeNonce = challenge.challengeNonce;
  consume.clientInstallId = challenge.clientInstallId;
  consume.deviceGeneration = challenge.deviceGeneration;
  consume.deviceId = challenge.deviceId;
  consume.expectedDeviceKeyThumbprint = challenge.authoritativeDeviceKeyThumbprint;
  consume.generation = challenge.generation;
  consume.idempotencyKey = challenge.idempotencyKey;
  consume.operationId = challenge.operationId;
  consume.ownerId = challenge.ownerId;
  KeyAuthoritySealedFactorResponse sealed = co_await client->consumeFactorLease(std::move(consume));
  check(r.requireCurrentSession);
  std::shared_ptr<KeyAuthorityFactorLease> lease =
      co_await options_.factorLeaseOpener(std::move(sealed), r.failureObserver);
  // No session check follows the opening. withOpenedLiveFactorLease makes that check inside its
  // try block, where a failure still leads to dispose; a throw here would drop the opened lease
  // without that call.
  co_return lease;
}

// Works in three stages: find or confirm the winning ticket, acknowledge it at the app server,
// then clear the journal entry. The run must already hold a journal state and the installation
// key.
QCoro::Task<void> Z7KeyAuthorityCallbacks::reconcileEnrollment(std::shared_ptr<LeaseRun> run) const {
  auto self = shared_from_this();
  const Z7LiveFactorLeaseRequest& r = run->request;
  if (!options_.deviceEnrollmentClient || !options_.deviceEnrollmentJournal || !options_.installationKeyReader) {
    throw ZelvaneApiConfigurationException("Device enrollment runtime is unavailable.");
  }
  const std::shared_ptr<const DeviceEnrollmentJournal> journal = options_.deviceEnrollmentJournal;
  const std::shared_ptr<KeyAuthorityDeviceEnrollmentClient> verifier = options_.deviceEnrollmentClient;

  // A ticket with its receipt means a commit is already recorded, so it is promoted again without
  // trying the attempts.
  if (run->state->winnerTicket && run->state->winnerReceipt) {
    DeviceEnrollmentJournalState promoted =
        co_await journal->promoteCommittedWinner(*run->state, *run->state->winnerTicket, *run->state->winnerReceipt,
                                                 options_.installationKeyReader, r.requireCurrentSession, verifier);
    run->state = std::move(promoted);
  } else {
    // Seeded with the caller's two identifiers and both identifiers of every attempt, so a new
    // pair cannot repeat one of them. With two attempts and distinct ids the set starts with 6
    // entries and grows by 2 per pass.
    run->usedIdentifiers = {r.operationId, r.idempotencyKey};
    for (const auto& attempt : run->state->attempts) {
      run->usedIdentifiers.insert(attempt.operationId());
      run->usedIdentifiers.insert(attempt.idempotencyKey());
    }
    // A copy is needed because the loop replaces run->state; iterating over the attempts inside it
    // would leave the loop with dangling references.
    const std::vector<DeviceEnrollmentTicket> attempts = run->state->attempts;
    bool won = false;
    for (const DeviceEnrollmentTicket& attempt : attempts) {
      // The attempt is marked before any request is made for it, so an interrupted exchange is
      // already on record.
      DeviceEnrollmentJournalState marked = co_await journal->markAttempted(
          *run->state, attempt, options_.installationKeyReader, r.requireCurrentSession);
      run->state = std::move(marked);
      // The expiry second itself counts as expired: with an expiry of 1000, a clock at 999 is
      // still in time and one at 1000 is not.
      const bool expired = clock_.now().secondsSinceEpoch() >= attempt.expiresAt();
      const std::string operationId = newUuidV4();
      const std::string idempotencyKey = newUuidV4();
      requireZ7UuidV4(operationId, "enrollmentOperationId");
      requireZ7UuidV4(idempotencyKey, "enrollmentIdempotencyKey");
      // Both inserts run before the test, so a repeat is noticed against earlier identifiers and
      // also between the two new ones. The throw lies outside the try block and ends the whole
      // reconciliation.
      const bool freshOperation = run->usedIdentifiers.insert(operationId).second;
      const bool freshKey = run->usedIdentifiers.insert(idempotencyKey).second;
      if (!freshOperation || !freshKey) {
        throw FormatException("Each enrollment reconciliation requires distinct authorization IDs.");
      }
      std::exception_ptr failure;
      try {
        won = co_await tryEnrollmentAttempt(run, attempt, expired, operationId, idempotencyKey);
      } catch (...) {
        failure = std::current_exception();
      }
      if (won) break;
      // False without a failure means an expired ticket that had no authorization to replay. The
      // next attempt follows, and renewal stays as it was.
      if (!failure) continue;
      // Runs before the failure is classified, so an ended session is reported as such and not
      // recorded as one more failed attempt.
      check(r.requireCurrentSession);
      bool remembered = false;
      bool conflict = false;
      try {
        // Sorts the failure into those that let the next ticket be tried and those that end the
        // loop. Format and configuration errors end it at once; transport errors and types not
        // named here are remembered.
        std::rethrow_exception(failure);
      } catch (const FormatException&) {
      } catch (const ZelvaneApiConfigurationException&) {
      } catch (const KeyAuthorityProtocolException& error) {
        // The decision rests on the exact message text, so a changed wording in the enrollment
        // client would turn this outcome into an immediate rethrow.
        remembered = error.message() == "Device enrollment was not committed.";
      } catch (const KeyAuthorityTransportException& error) {
        remembered = true;
        // HTTP 409 Conflict is the one status that can keep renewal possible.
        conflict = error.statusCode() == 409;
      } catch (...) {
        remembered = true;
      }
      if (!remembered) std::rethrow_exception(failure);
      // Two expired tickets that both meet a 409 leave renewal true. If one of them was still in
      // time, or failed with a 503, it becomes false for the rest of the run.
      run->renewal = run->renewal && expired && conflict;
      if (!run->firstFailure) run->firstFailure = failure;
    }
    if (!won) {
      // Also reached when no attempt left a failure, for instance when every expired ticket was
      // still only prepared. Otherwise the first remembered failure is rethrown, not the latest.
      if (run->renewal) throw DeviceEnrollmentRenewalRequired(run->state->originalTicket, run->state->attempts);
      std::rethrow_exception(run->firstFailure);
    }
  }

  // Both paths above finish with a state returned by promoteCommittedWinner, and the winner's
  // ticket and receipt are taken from that state.
  const DeviceEnrollmentTicket winnerTicket = *run->state->winnerTicket;
  const DeviceEnrollmentReceipt winnerReceipt = *run->state->winnerReceipt;
  check(r.requireCurrentSession);
  std::shared_ptr<Z7KeyAuthorityAppServer> server = appServer_;
  // The app server is told before the journal is cleared. If this call or the next session check
  // fails, the entry is not cleared and a later lease call can take the enrollment up again.
  co_await server->acknowledgeZ7DeviceEnrollment(winnerReceipt, r.sessionToken, r.stepUpAccessToken, winnerTicket,
                                                 r.userId);
  check(r.requireCurrentSession);
  co_await journal->clearAcknowledged(winnerTicket, *run->state, options_.installationKeyReader, winnerReceipt,
                                      r.requireCurrentSession, verifier);
  check(r.requireCurrentSession);
}

// Returns true once the enrollment is committed and promoted, and false only for an expired ticket
// that was not yet authorized. Other outcomes are thrown for reconcileEnrollment to classify.
QCoro::Task<bool> Z7KeyAuthorityCallbacks::tryEnrollmentAttempt(std::shared_ptr<LeaseRun> run,
                                                                DeviceEnrollmentTicket ticket, bool expired,
                                                                std::string operationId,
                                                                std::string idempotencyKey) const {
  auto self = shared_from_this();
  const Z7LiveFactorLeaseRequest& r = run->request;
  const std::string mode = expired ? "receipt_replay" : "execute";
  std::shared_ptr<Z7KeyAuthorityAppServer> server = appServer_;
  if (expired) {
    // The lookup uses the ticket's own identifiers. The new pair passed in serves only the
    // authorization further down.
    const ZelvaneZ7DeviceEnrollmentReadback readback = co_await server->readZ7DeviceEnrollment(
        ticket.idempotencyKey(), ticket.operationId(), r.sessionToken, r.userId);
    check(r.requireCurrentSession);
    const std::string digest = ticketDigest(ticket);
    // A PREPARED readback must carry no ticket, while other states must carry one with the same
    // digest. The ticket in the readback's context has to match in either case.
    const bool ticketMatches =
        readback.state == "PREPARED" ? !readback.ticket : (readback.ticket && ticketDigest(*readback.ticket) == digest);
    if (!ticketMatches || ticketDigest(readback.context.ticket()) != digest) {
      throw FormatException("Enrollment readback does not match the retained ticket.");
    }
    // There is no authorization to replay in these two states. The digests were compared first, so
    // a foreign ticket is an error even here.
    if (readback.state == "PREPARED" || readback.state == "Z2_BOUND") co_return false;
    // This format error is not remembered by the caller, so an unexpected state ends the
    // reconciliation without trying later tickets.
    if (readback.state != "AUTHORIZED" && readback.state != "ACKNOWLEDGED") {
      throw FormatException("Expired enrollment has no recoverable authorization.");
    }
  }
  const Authorization authorized = co_await authorizeFactorLease(run, operationId, idempotencyKey, ticket, mode);
  const ZelvaneZ7FactorLeaseAuthorization& authorization = authorized.authorization;
  if (!authorization.deviceEnrollmentRequest) throw FormatException("Compound enrollment request is missing.");
  const ZelvaneZ7KeyAuthorityCanonicalRequest& compound = *authorization.deviceEnrollmentRequest;
  const KeyAuthorityInstallationKey& key = *run->installationKey;
  const DeviceEnrollmentRequest request =
      DeviceEnrollmentRequest::fromCanonicalBody(compound.bodyBase64Url(), compound.bodySha256(), ticket, clock_.now(),
                                                 key.sealingKeySha256, key.sealingPublicJwk);
  const Json& payload = request.toJson();
  // Ties the compound body to this very authorization through its mode, ids and expiry in epoch
  // seconds. The integer test comes first, so an expiry given as text or as a fraction counts as a
  // mismatch and is never converted.
  const bool sameSource = isJsonText(payload["mode"], mode) &&
                          isJsonText(payload["authorization_id"], authorization.authorizationId) &&
                          isJsonText(payload["challenge_id"], authorized.challenge.challengeId()) &&
                          payload["expires_at"].is_number_integer() &&
                          payload["expires_at"].get<std::int64_t>() == authorization.expiresAt.secondsSinceEpoch();
  if (!sameSource) throw FormatException("Compound enrollment source does not match the authorization.");
  // The plain factor request arrives beside the compound one, so it is checked too, against the
  // new identifiers and not the ticket's.
  request.requireFactorBody(authorization.keyAuthorityRequest.bodyBase64Url(),
                            authorization.keyAuthorityRequest.bodySha256(), idempotencyKey, operationId);
  check(r.requireCurrentSession);
  std::shared_ptr<KeyAuthorityDeviceEnrollmentClient> enrollment = options_.deviceEnrollmentClient;
  // Sends the app server's canonical body itself; the parsed request above served only for the
  // checks.
  DeviceEnrollmentReceipt receipt = co_await enrollment->enrollFromCanonicalBody(
      r.keyAuthorityAccessToken, compound.bodyBase64Url(), compound.bodySha256(), r.requireCurrentSession,
      key.sealingKeySha256, key.sealingPublicJwk, ticket);
  // Promotion comes before true is returned, because reconcileEnrollment reads the winner from
  // run->state as soon as its loop breaks.
  DeviceEnrollmentJournalState promoted = co_await options_.deviceEnrollmentJournal->promoteCommittedWinner(
      *run->state, ticket, receipt, options_.installationKeyReader, r.requireCurrentSession, enrollment);
  run->state = std::move(promoted);
  co_return true;
}

// Starts a challenge, signs it, collects an email code if one is required and posts the
// authorization. A ticket makes it a compound enrollment with the sealing key attached; without a
// mode the post says execute.
QCoro::Task<Z7KeyAuthorityCallbacks::Authorization> Z7KeyAuthorityCallbacks::authorizeFactorLease(
    std::shared_ptr<LeaseRun> run, std::string operationId, std::string idempotencyKey,
    std::optional<DeviceEnrollmentTicket> ticket, std::optional<std::string> mode) const {
  auto self = shared_from_this();
  const Z7LiveFactorLeaseRequest& r = run->request;
  std::shared_ptr<Z7KeyAuthorityAppServer> server = appServer_;
  // A receipt replay sends no access chain. Otherwise the chain's scope follows from whether a
  // ticket is present.
  const std::optional<ZelvaneKeyAuthorityAccessChain> chain =
      mode == std::optional<std::string>("receipt_replay")
          ? std::nullopt
          : z7AccessChain(r.accessChainMode, ticket ? ZelvaneKeyAuthorityChainScope::deviceEnrollment
                                                    : ZelvaneKeyAuthorityChainScope::factorLease);
  const ZelvaneDeviceAuthorizationChallenge challenge =
      co_await server->startKeyAuthorityChallenge(chain, r.sessionToken, r.stepUpAccessToken, r.userId);
  check(r.requireCurrentSession);

  const std::string signature = co_await signZ7KeyAuthorityChallenge(server, run->observation, challenge, r.userId);
  check(r.requireCurrentSession);

  std::optional<std::string> code;
  if (challenge.emailConfirmationRequired()) {
    emitZelvaneAuthFlowDiagnostic(run->observation, ZelvaneAuthFlowOutcome::start, ZelvaneAuthFlowStage::emailResolver);
    // A missing resolver, no answer and an answer that is empty after trimming all count as
    // cancelled.
    if (r.emailOtpResolver) {
      std::optional<std::string> answered = co_await r.emailOtpResolver(challenge);
      if (answered) code = trimZelvaneText(*answered);
    }
    const bool supplied = code && !code->empty();
    emitZelvaneAuthFlowDiagnostic(run->observation,
                                  supplied ? ZelvaneAuthFlowOutcome::supplied : ZelvaneAuthFlowOutcome::cancelled,
                                  ZelvaneAuthFlowStage::emailResolver);
    check(r.requireCurrentSession);
    // The session is checked first, so an ended session is not reported as a missing code. During
    // reconciliation this exception type ends the loop, so a user who cancels is not asked again
    // for the next ticket.
    if (!supplied) throw ZelvaneApiConfigurationException(kZ7LiveFactorEmailCodeRequired);
  }

  const KeyAuthorityInstallationKey key = *run->installationKey;
  const std::string enrollmentMode = mode.value_or("execute");
  const std::string userId = r.userId;
  const std::string sessionToken = r.sessionToken;
  const std::optional<std::string> stepUpAccessToken = r.stepUpAccessToken;
  const std::string challengeId = challenge.challengeId();
  // Captures by value, so every call posts the same signature, challenge, identifiers and key, and
  // only the email code can differ.
  std::function<QCoro::Task<ZelvaneZ7FactorLeaseAuthorization>(std::optional<std::string>)> post =
      [server, signature, challengeId, enrollmentMode, ticket, idempotencyKey, operationId, key, sessionToken,
       stepUpAccessToken, userId](std::optional<std::string> emailOtp) {
        // The sealing key digest and public key go along only with a ticket; a plain lease leaves
        // both empty.
        return server->authorizeZ7FactorLease(
            signature, challengeId, enrollmentMode, ticket, std::move(emailOtp), idempotencyKey, operationId,
            ticket ? std::optional<std::string>(key.sealingKeySha256) : std::nullopt,
            ticket ? std::optional<Json>(key.sealingPublicJwk) : std::nullopt, sessionToken, stepUpAccessToken, userId);
      };
  Z7EmailStepUpResult<ZelvaneZ7FactorLeaseAuthorization> stepUp =
      co_await postWithZ7KeyAuthorityEmailOtp<ZelvaneZ7FactorLeaseAuthorization>(
          challenge, r.emailOtpResolver, code, kZ7LiveFactorEmailCodeRequired, post, r.requireCurrentSession, clock_);
  check(r.requireCurrentSession);
  Authorization authorized{std::move(stepUp.result), challenge};
  co_return authorized;
}

// ----- level-2 recovery -----
QCoro::Task<Z7Level2ReleasedOwnerKeyShares> Z7KeyAuthorityCallbacks::recoverLevel2OwnerKeyShares(
    Z7OwnerKeyOperationAuthorization authorization, std::string keyAuthorityAccessToken, std::string idempotencyKey,
    std::string operationId, KeyAuthorityInstallationKey installationKey, std::string recoveryAuthorizationId,
    std::string sessionToken, std::string stepUpAccessToken, std::string userId) const {
  auto self = shared_from_this();
  Z7CallbacksLevel2ReleaseSteps steps(*self);
  // Awaited here and not returned as a bare task, because steps lives in this coroutine's frame
  // and must last until the recovery has finished.
  co_return co_await recoverZ7Level2OwnerKeyShares(
      steps, std::move(authorization), std::move(keyAuthorityAccessToken), std::move(idempotencyKey),
      std::move(operationId), std::move(installationKey), std::move(recoveryAuthorizationId), std::move(sessionToken),
      std::move(stepUpAccessToken), std::move(userId));
}
// ----- end of level-2 recovery -----

// ----- onboarding resume -----
namespace {

// The expired-onboarding completion's three server calls over the callbacks'
// app-server port.
class AppServerExpiredOnboardingServer final : public Z7ExpiredOnboardingServer {
 public:
  explicit AppServerExpiredOnboardingServer(std::shared_ptr<Z7KeyAuthorityAppServer> server)
      : server_(std::move(server)) {}

  QCoro::Task<Json> authorizeExpiredOnboarding(std::string authorizationSignature, std::string challengeId,
                                               std::optional<std::string> emailOtp, std::int64_t expectedRevision,
                                               std::string operationId, std::string sessionToken,
                                               std::optional<std::string> stepUpAccessToken,
                                               std::string userId) override {
    // The local copy keeps the app server alive during the await even if this adapter is destroyed
    // meanwhile. The other two calls do the same.
    auto server = server_;
    co_return co_await server->authorizeExpiredOnboarding(
        std::move(authorizationSignature), std::move(challengeId), std::move(emailOtp), expectedRevision,
        std::move(operationId), std::move(sessionToken), std::move(stepUpAccessToken), std::move(userId));
  }
  QCoro::Task<Json> finalizeExpiredOnboarding(std::string authorizationChallengeId, Json receipt,
                                              std::string sessionToken, std::optional<std::string> stepUpAccessToken,
                                              std::string userId) override {
    auto server = server_;
    co_return co_await server->finalizeExpiredOnboarding(std::move(authorizationChallengeId), std::move(receipt),
                                                         std::move(sessionToken), std::move(stepUpAccessToken),
                                                         std::move(userId));
  }
  QCoro::Task<Json> readExpiredOnboardingCompletion(std::string operationId, std::string sessionToken,
                                                    std::optional<std::string> stepUpAccessToken,
                                                    std::string userId) override {
    auto server = server_;
    co_return co_await server->readExpiredOnboardingCompletion(std::move(operationId), std::move(sessionToken),
                                                               std::move(stepUpAccessToken), std::move(userId));
  }

 private:
  std::shared_ptr<Z7KeyAuthorityAppServer> server_;
};

}  // namespace

QCoro::Task<ZelvaneZ7OnboardingSessionRebind> Z7KeyAuthorityCallbacks::rebindOnboardingSession(
    std::int64_t expectedRevision, std::string operationId, Z7RequireCurrentSession requireCurrentSession,
    std::string sessionToken, std::optional<std::string> stepUpAccessToken, std::string userId) const {
  auto self = shared_from_this();
  if (requireCurrentSession) requireCurrentSession();
  ZelvaneZ7OnboardingSessionRebind rebind = co_await self->appServer_->rebindZ7OnboardingOperationSession(
      expectedRevision, std::move(operationId), std::move(sessionToken), std::move(stepUpAccessToken),
      std::move(userId));
  // The server may already have bound the operation to the session when this throws; the caller
  // then gets the failure in place of the result.
  if (requireCurrentSession) requireCurrentSession();
  co_return rebind;
}

QCoro::Task<void> Z7KeyAuthorityCallbacks::putReservedOnboardingOnSafetyHold(
    ZelvaneEmailOtpResolver emailOtpResolver, std::string evidenceSha256, std::string operationId,
    Z7RequireCurrentSession requireCurrentSession, std::string sessionToken,
    std::optional<std::string> stepUpAccessToken, std::string userId) const {
  auto self = shared_from_this();
  // Created and checked before the first server call, so a bad identifier cannot leave a
  // half-finished transition.
  const std::string transitionRequestId = self->newUuidV4();
  requireZ7UuidV4(transitionRequestId, "transitionRequestId");
  if (requireCurrentSession) requireCurrentSession();
  // The tokens and the user id are passed as copies because registerIntent needs them again below.
  Z7AuthorizedLifecycleContext authorized = co_await self->lifecycleBoundary_.prepareCandidateContext(
      ZelvaneAccessChainMode::prefer, z7ApiLifecycleAction(KeyAuthorityLifecycleAction::putCandidateOnSafetyHold),
      std::move(emailOtpResolver), std::move(operationId), sessionToken, stepUpAccessToken, userId);
  if (requireCurrentSession) requireCurrentSession();
  // The client only builds the intent here, from the authorized context. This must come before the
  // next call, which moves that context away, and both use the same evidence digest.
  KeyAuthorityLifecyclePreSend intent =
      self->keyAuthorityClient_->prepareReservedOnboardingSafetyHoldIntent(authorized.context, evidenceSha256);
  co_await self->lifecycleBoundary_.registerIntent(std::move(intent), std::move(sessionToken),
                                                   std::move(stepUpAccessToken), std::move(userId),
                                                   std::move(authorized), evidenceSha256, transitionRequestId);
  if (requireCurrentSession) requireCurrentSession();
}

QCoro::Task<ZelvaneZ7ExpiredOnboardingCompletion> Z7KeyAuthorityCallbacks::completeExpiredOnboarding(
    Z7ExpiredCompletionRequest request) const {
  auto self = shared_from_this();
  // Works on its own copy of the expired-onboarding boundary and shares the app server and Key
  // Authority client. The object stays in this frame until complete has finished.
  const Z7ExpiredOnboardingCompletion completion(
      std::make_shared<ZelvaneZ7LifecycleApiBoundary>(self->expiredOnboardingBoundary_),
      std::make_shared<AppServerExpiredOnboardingServer>(self->appServer_),
      createZ7ExpiredOnboardingKeyAuthority(self->keyAuthorityClient_));
  co_return co_await completion.complete(std::move(request));
}
// ----- end of onboarding resume -----

}  // namespace zelvane
