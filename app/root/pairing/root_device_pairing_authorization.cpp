/*
 * Lets a signed-in device approve another device that asks to be paired, and restores the vault by
 * password for the same flow. Callers get callables bound to one authentication generation. Each
 * moves to the newest session of the same family and then runs its work with lease rotation
 * deferred. Approval verifies the hosted session, step-up token and installation key, starts a
 * challenge, signs it, and packs the answer for the candidate. Since sign-in state can change
 * during any suspension, the session checks are repeated after each await, before the result is
 * used.
 */
#include "app/root/pairing/root_device_pairing_authorization.h"

#include <exception>
#include <memory>
#include <utility>

#include <QDateTime>
#include <QTimeZone>

#include "app/api/client/zelvane_api_exception.h"
#include "app/api/zelvane_api_client.h"
#include "app/auth/hosted/zelvane_supabase_auth_session.h"
#include "app/auth/session/zelvane_device_bound_session_runtime.h"
#include "app/core/errors.h"
#include "app/diagnostics/auth_flow_diagnostics.h"
#include "app/key_authority/z7_key_authority_mount.h"
#include "app/key_authority/z7_key_authority_step_up.h"
#include "app/records/devices/device_pairing_copy.h"
#include "app/root/owner_key/root_key_authority_mount.h"
#include "app/root/pairing/root_paired_vault_unlock.h"
#include "app/root/session/authentication_attempts.h"
#include "app/root/session/root_hosted_auth_session.h"
#include "app/root/session/root_lease_renewal.h"
#include "app/root/session/root_locale.h"
#include "app/root/session/root_runtime_session.h"
#include "app/root/session/root_step_up_tokens.h"
#include "app/signin/vault_release/vault_release_debug_error_record.h"
#include "app/signin/zelvane_email_code_dialog.h"

namespace zelvane {

namespace {

[[noreturn]] void throwSourceChanged() { throw FormatException(kDeviceAuthorizationSourceChanged); }

// The identity of a remembered hosted-auth session, none for one that has no readable identity.
void installDefaultSteps(RootDeviceAccessSteps& steps, RootContext& context, RootKeyAuthorityMount& mount) {
  // The steps capture plain pointers, so the context and the mount must outlive them. The API
  // client is looked up when a step runs, not here, so a missing client shows up as a StateError
  // at the first call rather than during construction.
  RootContext* ctx = &context;
  steps.startDeviceAuthorizationChallenge = [ctx](std::string bearer, std::string installId, std::string label,
                                                  std::string publicKey, ZelvaneDeviceAuthorizationPurpose purpose,
                                                  std::string userId, ZelvaneDeviceAuthorizationStartOptions options) {
    return deviceAccessApiClient(*ctx).startDeviceAuthorizationChallenge(
        std::move(bearer), std::move(installId), std::move(label), std::move(publicKey), purpose, std::move(userId),
        std::move(options));
  };
  steps.signPairDeviceAuthorization = [ctx](ZelvaneDeviceAuthorizationChallenge challenge, std::string userId) {
    return deviceAccessApiClient(*ctx).signPairDeviceAuthorization(std::move(challenge), std::move(userId));
  };
  RootKeyAuthorityMount* ka = &mount;
  steps.signDeviceEnrollmentAuthorization =
      [ka](std::string userId, std::string sessionToken, std::function<void()> guard, std::string candidateRequestId,
           DeviceEnrollmentContext enrollment, ZelvaneDeviceAuthorizationChallenge challenge,
           std::string candidatePublicKey) {
        // The arguments move into the operation because it runs later, once the key authority is
        // mounted. The generation is read from the mounted callbacks at that moment instead of
        // being passed in, so the ticket is signed for the generation that is actually mounted.
        Z7KeyAuthorityOperation<DeviceEnrollmentTicket> sign =
            [candidateRequestId = std::move(candidateRequestId), enrollment = std::move(enrollment),
             challenge = std::move(challenge),
             candidatePublicKey = std::move(candidatePublicKey)](MountedZ7KeyAuthorityCallbacks& mounted) {
              return mounted.signDeviceEnrollmentAuthorization(
                  candidateRequestId, enrollment, mounted.currentGeneration(), challenge, candidatePublicKey);
            };
        RootKeyAuthorityMountOptions options;
        // The caller's session check goes along with the request, so the mount has it at hand for
        // its own work. The caller still checks again once the ticket is back.
        options.requireCurrentSession = std::move(guard);
        return ka->withMountedZ7KeyAuthority<DeviceEnrollmentTicket>(std::move(userId), std::move(sessionToken),
                                                                     std::move(sign), std::move(options));
      };
}

}  // namespace

// Matching is exact and case-sensitive: "ios" gives "Zelvane iOS device", while "iOS" throws. A
// new client type needs a line here before its devices can be paired.
std::string devicePairingCandidateLabel(std::string_view clientType) {
  if (clientType == "android") return "Zelvane Android device";
  if (clientType == "ios") return "Zelvane iOS device";
  if (clientType == "desktop") return "Zelvane desktop device";
  if (clientType == "pwa_browser") return "Zelvane browser";
  throw FormatException(kUnsupportedPairingClientType);
}

// Converts to the time zone of this machine and keeps only hours and minutes on a 24-hour clock.
// An expiry of 13:05 UTC reads "15:05" where local time is two hours ahead. No date is shown, so
// an expiry past midnight looks like any other time.
std::string formatPairingLocalTime(UtcInstant time) {
  const QDateTime utc = QDateTime::fromMSecsSinceEpoch(time.millisecondsSinceEpoch(), QTimeZone::utc());
  return utc.toLocalTime().toString(QStringLiteral("HH:mm")).toStdString();
}

// Account state and generation must agree, otherwise there is no mode. A current account at
// generation 3 gives keyAuthority and an onboarding account at 0 gives onboarding, but a current
// account at 0 or an onboarding account at 2 gives nullopt, which the authorization treats as an
// unavailable authority.
std::optional<DevicePairingMode> devicePairingModeOf(const ZelvaneZ7RuntimeReadback& readback) {
  if (!readback.protocolReady || readback.runtimeState != ZelvaneZ7RuntimeState::ready) return std::nullopt;
  if (readback.accountState == ZelvaneZ7AccountState::current && readback.currentGeneration > 0) {
    return DevicePairingMode::keyAuthority;
  }
  if (readback.accountState == ZelvaneZ7AccountState::onboardingRequired && readback.currentGeneration == 0) {
    return DevicePairingMode::onboarding;
  }
  return std::nullopt;
}

// The guard runs before the store is touched and again after the read, because the session may
// have changed while the read was pending. A missing store, missing metadata and a mismatch all
// raise the same configuration exception, so callers can't tell them apart by type.
QCoro::Task<DeviceSigningKeyMetadata> readDeviceAccessKey(RootContext& context, std::int64_t generation,
                                                          std::function<void()> guard, ZelvaneRuntimeSession session,
                                                          std::optional<DeviceSigningKeyMetadata> expected) {
  guard();
  const std::shared_ptr<DeviceSigningKeyStore> store = context.services.deviceSigningKeyStore;
  if (!store) throw ZelvaneApiConfigurationException(kOriginalBoundInstallationKeyUnavailable);
  const std::optional<DeviceSigningKeyMetadata> metadata =
      co_await awaitCurrentAuthenticationAttempt(context, store->readMetadata(session.userId()), generation);
  guard();
  // The stored key must belong to exactly this session: a key bound to device generation 4 is
  // refused for a session at generation 5, even when the device id is the same.
  const bool bound = metadata && metadata->hasSessionBinding() && metadata->deviceId == session.deviceId() &&
                     metadata->generation == session.deviceGeneration() && metadata->sessionId == session.sessionId();
  // Without an expected key this test passes and only the binding counts. With one, the install id
  // and public key must be unchanged, which catches a key that was replaced between two reads yet
  // is correctly bound to the session.
  const bool same = !expected || (metadata && metadata->clientInstallId == expected->clientInstallId &&
                                  metadata->publicKeyBase64Url == expected->publicKeyBase64Url);
  if (!bound || !same) throw ZelvaneApiConfigurationException(kOriginalBoundInstallationKeyUnavailable);
  co_return *metadata;
}

RootDevicePairingAuthorization::RootDevicePairingAuthorization(RootContext& context, RootRuntimeSession& runtimeSession,
                                                               RootHostedAuthSession& hostedAuthSession,
                                                               RootLeaseRenewal& leaseRenewal,
                                                               RootKeyAuthorityMount& keyAuthorityMount,
                                                               RootLocale& locale)
    : context_(context),
      runtimeSession_(runtimeSession),
      hostedAuthSession_(hostedAuthSession),
      leaseRenewal_(leaseRenewal),
      keyAuthorityMount_(keyAuthorityMount),
      locale_(locale) {
  installDefaultSteps(steps_, context_, keyAuthorityMount_);
}

// ---- Device access checks

void RootDevicePairingAuthorization::requireDeviceAccessAttempt(const std::string& hostedAuthSessionId,
                                                                std::int64_t generation,
                                                                const ZelvaneRuntimeSession& session,
                                                                bool allowVaultLocked) {
  // The order runs from the attempt, through the hosted session and its user, to the runtime
  // session. The hosted session is fetched anew on each call, so a sign-out or account switch
  // since the last check is noticed.
  requireCurrentAuthenticationAttempt(context_, generation);
  const RootHostedAuthSession::Session hosted = hostedAuthSession_.supabaseAuthSession();
  if (!hosted || hosted->user().id != session.userId()) throwAuthenticationAttemptInvalidated();
  // The user id alone isn't enough: the same user may have signed in again, giving a different
  // hosted session. An unreadable identity is treated like a changed one.
  const std::optional<std::string> identity = supabaseAuthSessionIdOf(*hosted);
  if (!identity || *identity != hostedAuthSessionId) throwAuthenticationAttemptInvalidated();
  // A session without an expiry passes. One that expires exactly now is already refused, because
  // the expiry must be strictly later than the clock.
  if (hosted->expiresAt() && !(*hosted->expiresAt() > context_.services.clock->now())) {
    throwAuthenticationAttemptInvalidated();
  }
  runtimeSession_.requireCurrentRuntimeSession(session, allowVaultLocked);
}

std::string RootDevicePairingAuthorization::requireDeviceAccessStepUp(const std::string& hostedAuthSessionId,
                                                                      std::int64_t generation,
                                                                      const ZelvaneRuntimeSession& session,
                                                                      const std::string& stepUpAccessToken,
                                                                      bool allowVaultLocked) {
  // This must come first: it rejects a missing hosted session, and the code below dereferences the
  // session without testing it again.
  requireDeviceAccessAttempt(hostedAuthSessionId, generation, session, allowVaultLocked);
  const RootHostedAuthSession::Session hosted = hostedAuthSession_.supabaseAuthSession();
  const bool aal2 = hosted->authenticatorAssuranceLevel() == ZelvaneSupabaseAuthenticatorAssuranceLevel::aal2;
  std::string fresh;
  try {
    fresh = requireFreshZ7StepUpAccessToken(*hosted, aal2, session.userId(), context_.services.clock->now());
  } catch (const KeyAuthorityBridgeException&) {
    // A token that is not fresh enough is reported as an invalidated attempt, so callers handle
    // one kind of failure. Other exception types pass through unchanged.
    throwAuthenticationAttemptInvalidated();
  }
  // The caller's token must equal the one the hosted session yields now. If the session's token
  // was replaced after the caller took its copy, the old copy fails here even though the session
  // itself is valid.
  if (fresh != stepUpAccessToken) throwAuthenticationAttemptInvalidated();
  return fresh;
}

QCoro::Task<DeviceSigningKeyMetadata> RootDevicePairingAuthorization::readDeviceAccessKey(
    std::int64_t generation, std::function<void()> guard, ZelvaneRuntimeSession session,
    std::optional<DeviceSigningKeyMetadata> expected) {
  // The namespace qualifier is needed: inside the class the bare name finds this member, which
  // takes no context argument, and the call would not compile.
  return zelvane::readDeviceAccessKey(context_, generation, std::move(guard), std::move(session), std::move(expected));
}

// Returns the runtime's current session if it is of the same family as the given one. Otherwise
// the given session comes back unchanged, and the later checks decide whether it is still usable.
ZelvaneRuntimeSession RootDevicePairingAuthorization::currentSuccessorOf(const ZelvaneRuntimeSession& session) const {
  if (const ZelvaneDeviceBoundSessionRuntime* runtime = context_.services.sessionRuntime) {
    if (const auto current = runtime->currentSession(); current && current->sameSessionFamily(session)) {
      return *current;
    }
  }
  return session;
}

// ---- Candidate authorization

RootDevicePairingAuthorization::PairingAuthorizer RootDevicePairingAuthorization::pairingAuthorizerForGeneration(
    std::int64_t generation) {
  // The generation is fixed when the callable is made, not when it runs, so every run is checked
  // against the attempt it was created for. It also holds this object's pointer and must not
  // outlive it.
  return [this, generation](DevicePairingCandidateRequest candidate, ZelvaneRuntimeSession session,
                            std::string stepUpAccessToken) {
    return authorizeOnSuccessor(generation, std::move(candidate), std::move(session), std::move(stepUpAccessToken));
  };
}

QCoro::Task<DevicePairingAuthorizationPackage> RootDevicePairingAuthorization::authorizeOnSuccessor(
    std::int64_t generation, DevicePairingCandidateRequest candidate, ZelvaneRuntimeSession session,
    std::string stepUpAccessToken) {
  // Resolved once and used for both the deferral and the authorization, so the session whose
  // rotation is held back is the same one that gets checked and signed for.
  const ZelvaneRuntimeSession successor = currentSuccessorOf(session);
  RootDevicePairingAuthorization* self = this;
  auto authorize = [self, generation, candidate, successor, stepUpAccessToken] {
    return self->authorizeDevicePairingCandidate(generation, candidate, successor, stepUpAccessToken);
  };
  DevicePairingAuthorizationPackage package = co_await leaseRenewal_.withActivityRotationDeferred(successor, authorize);
  co_return package;
}

QCoro::Task<DevicePairingAuthorizationPackage> RootDevicePairingAuthorization::authorizeDevicePairingCandidate(
    std::int64_t generation, DevicePairingCandidateRequest candidate, ZelvaneRuntimeSession session,
    std::string stepUpAccessToken) {
  requireCurrentAuthenticationAttempt(context_, generation);
  const RootHostedAuthSession::Session hosted = hostedAuthSession_.supabaseAuthSession();
  if (!hosted) throwAuthenticationAttemptInvalidated();
  const std::optional<std::string> found = supabaseAuthSessionIdOf(*hosted);
  if (!found) throwAuthenticationAttemptInvalidated();
  const std::string identity = *found;
  // Pins the hosted identity, generation and session seen at the start. Every later check compares
  // against these values, so a switch to another valid session in between still ends the
  // authorization.
  auto check = [this, identity, generation, session] { requireDeviceAccessAttempt(identity, generation, session); };

  const std::string stepUp = requireDeviceAccessStepUp(identity, generation, session, stepUpAccessToken);
  const Clock& clock = *context_.services.clock;
  // Refused before the first await, so an expired or unsupported request costs no key read or
  // server call. Expiry can still pass during the steps below, which is why the finished package
  // is matched against a new clock reading.
  if (!candidate.supportsKeyAuthorityEnrollment() || candidate.isExpired(clock.now())) {
    throw FormatException(kCurrentVersionedDeviceRequestRequired);
  }

  // This first read fixes the installation key for the whole run; the two later reads must find
  // the same install id and public key.
  const DeviceSigningKeyMetadata firstKey = co_await readDeviceAccessKey(generation, check, session);

  if (!context_.services.readZ7RuntimeReadback)
    throw ZelvaneApiConfigurationException(kDeviceAccessAuthorityUnavailable);
  const ZelvaneZ7RuntimeReadback readback = co_await awaitCurrentAuthenticationAttempt(
      context_, context_.services.readZ7RuntimeReadback(session.sessionToken(), session.userId()), generation);
  check();
  const std::optional<DevicePairingMode> mode = devicePairingModeOf(readback);
  if (!mode) throw ZelvaneApiConfigurationException(kDeviceAccessAuthorityUnavailable);
  // This one flag decides the bearer, the extra start options, whether the challenge must carry an
  // enrollment context, and whether a ticket is signed. These four must stay in step.
  const bool keyAuthority = *mode == DevicePairingMode::keyAuthority;

  // Computed before the challenge is started, so an unsupported client type throws without leaving
  // an open challenge behind.
  const std::string label = devicePairingCandidateLabel(candidate.clientType());

  ZelvaneDeviceAuthorizationStartOptions options;
  options.authorizingDeviceId = session.deviceId();
  options.clientType = candidate.clientType();
  if (candidate.pairedRegistrationIntent())
    options.pairedRegistrationIntent = candidate.pairedRegistrationIntent()->toJson();
  if (keyAuthority) {
    options.candidateRequestId = candidate.requestId();
    options.keyAuthorityEnrollmentCapable = true;
    options.stepUpAccessToken = stepUp;
  }
  // With a key authority the session token is the bearer and the step-up token travels in the
  // options. During onboarding the step-up token is itself the bearer, and the options carry none.
  const std::string bearer = keyAuthority ? session.sessionToken() : stepUp;
  const ZelvaneDeviceAuthorizationChallenge challenge = co_await awaitCurrentAuthenticationAttempt(
      context_,
      steps_.startDeviceAuthorizationChallenge(
          bearer, candidate.clientInstallId(), label, candidate.candidatePublicKey(),
          ZelvaneDeviceAuthorizationPurpose::pairDevice, session.userId(), std::move(options)),
      generation);
  check();

  // The challenge must answer exactly the request that was sent before anything is signed: same
  // user, candidate key and authorizing device, no recovery authorization, and not yet expired.
  // The last test works both ways: an enrollment context missing in key authority mode is refused,
  // and so is one that turns up during onboarding.
  const bool answers = challenge.purpose() == ZelvaneDeviceAuthorizationPurpose::pairDevice &&
                       challenge.userId() == session.userId() &&
                       challenge.clientInstallId() == candidate.clientInstallId() &&
                       challenge.candidatePublicKeySha256() == candidate.candidatePublicKeySha256() &&
                       challenge.authorizingDeviceId() == session.deviceId() &&
                       challenge.authorizingDeviceGeneration() == session.deviceGeneration() &&
                       !challenge.recoveryAuthorizationId().has_value() && challenge.expiresAt() > clock.now() &&
                       challenge.deviceEnrollmentContext().has_value() == keyAuthority;
  if (!answers) throwSourceChanged();

  // The returned metadata is dropped on purpose; the read matters because it throws if the key
  // changed while the server was answering, before a signature is made.
  co_await readDeviceAccessKey(generation, check, session, firstKey);

  const std::string authorizationSignature = co_await awaitCurrentAuthenticationAttempt(
      context_, steps_.signPairDeviceAuthorization(challenge, session.userId()), generation);
  check();

  std::optional<DeviceEnrollmentTicket> ticket;
  if (keyAuthority) {
    // Dereferencing is allowed because the comparison above has tied the presence of the context
    // to key authority mode.
    const DeviceEnrollmentContext& enrollment = *challenge.deviceEnrollmentContext();
    if (enrollment.ticket().z2Mode() != "pair_device") throw FormatException(kDeviceAuthorityModeChanged);
    DeviceEnrollmentTicket signedTicket = co_await awaitCurrentAuthenticationAttempt(
        context_,
        steps_.signDeviceEnrollmentAuthorization(session.userId(), session.sessionToken(), check, candidate.requestId(),
                                                 enrollment, challenge, candidate.candidatePublicKey()),
        generation);
    check();
    ticket = std::move(signedTicket);
  }

  // Signing suspends too, so the key is confirmed once more. A key swapped during signing stops
  // the run before a package is built.
  co_await readDeviceAccessKey(generation, check, session, firstKey);

  DevicePairingAuthorizationPackage::Fields fields;
  fields.requestId = candidate.requestId();
  fields.challengeId = challenge.challengeId();
  // The device id and generation come from the challenge and describe the device being added,
  // while the authorizing pair below comes from this device's session. Swapping the sources would
  // mix up the two devices.
  fields.deviceId = challenge.deviceId();
  fields.deviceGeneration = challenge.generation();
  fields.clientInstallId = challenge.clientInstallId();
  fields.authorizingDeviceId = session.deviceId();
  fields.authorizingDeviceGeneration = session.deviceGeneration();
  fields.nonce = challenge.nonce();
  fields.expiresAt = challenge.expiresAt();
  fields.candidatePublicKeySha256 = candidate.candidatePublicKeySha256();
  fields.otpRequired = challenge.emailConfirmationRequired();
  fields.authorizationSignature = authorizationSignature;
  fields.deviceEnrollmentTicket = std::move(ticket);
  // Can be a constant because candidates without this support were refused at the start.
  fields.supportsKeyAuthorityEnrollment = true;
  DevicePairingAuthorizationPackage package(std::move(fields));
  package.requireCandidateMatch(candidate, clock.now());

  // Comes after the package has matched the candidate, so a failed authorization shows no message
  // about an email.
  announcePairingEmailDelivery(challenge);
  co_return package;
}

void RootDevicePairingAuthorization::announcePairingEmailDelivery(
    const ZelvaneDeviceAuthorizationChallenge& challenge) {
  const DevicePairingCopy& copy = DevicePairingCopy::fromLanguage(locale_.activeLocale().languageCode().toStdString());
  const std::string time = formatPairingLocalTime(challenge.expiresAt());
  // Both shown messages carry the local expiry time. When no email was needed or its state is
  // unknown, nothing is shown, so the user isn't told to look for a code that may not exist.
  switch (challenge.emailDelivery()) {
    case ZelvaneEmailCodeDelivery::sent:
      runtimeSession_.showSnack(QString::fromStdString(copy.emailSent(time)));
      return;
    case ZelvaneEmailCodeDelivery::resumed:
      runtimeSession_.showSnack(QString::fromStdString(copy.emailResumed(time)));
      return;
    case ZelvaneEmailCodeDelivery::notRequired:
    case ZelvaneEmailCodeDelivery::unknown:
      return;
  }
}

// ---- Password verification

RootDevicePairingAuthorization::PairingVerifier RootDevicePairingAuthorization::pairingVerifierForGeneration(
    std::int64_t generation) {
  return [this, generation](std::string password, ZelvaneRuntimeSession session) {
    return verifyDevicePairingVaultPassword(generation, std::move(password), std::move(session));
  };
}

QCoro::Task<PairedVaultRestoreResult> RootDevicePairingAuthorization::restoreWithPassword(
    std::int64_t generation, std::string password, ZelvaneRuntimeSession session) {
  // The default steps do not set this one, so it has to be supplied separately. Without it the
  // StateError reaches the password check below, which records it and answers false.
  if (!steps_.rehydratePairedDeviceVaultWithPassword) throw StateError(kPairedVaultRestoreUnavailable);
  PairedVaultRestoreResult result = co_await steps_.rehydratePairedDeviceVaultWithPassword(
      generation, ZelvaneEmailCodeReason::authorizeDevice, std::move(password), false, std::move(session));
  co_return result;
}

QCoro::Task<bool> RootDevicePairingAuthorization::verifyDevicePairingVaultPassword(std::int64_t generation,
                                                                                   std::string password,
                                                                                   ZelvaneRuntimeSession session) {
  // The token is copied before the first await, so it can still be asked after a suspension
  // whether the context may be touched.
  const std::shared_ptr<RootAliveToken> alive = context_.alive;
  std::exception_ptr failure;
  try {
    const ZelvaneRuntimeSession successor = currentSuccessorOf(session);
    RootDevicePairingAuthorization* self = this;
    auto restore = [self, generation, password, successor] {
      return self->restoreWithPassword(generation, password, successor);
    };
    const PairedVaultRestoreResult result = co_await leaseRenewal_.withActivityRotationDeferred(successor, restore);
    // Only a full restore counts as verified; any other result is false without being recorded as
    // an error.
    co_return result == PairedVaultRestoreResult::restored;
  } catch (...) {
    // C++ does not allow co_await inside a catch handler, so the exception is kept and the awaited
    // recording happens after the handler has ended.
    failure = std::current_exception();
  }
  // The order of the tests matters: the context is read only once the token reports it alive. If
  // it is gone, recording is skipped but the failure is still sorted below.
  if (alive->isAlive() && context_.services.preferences != nullptr && context_.services.clock != nullptr) {
    co_await maybeRecordVaultReleaseDebugError(*context_.services.preferences, *context_.services.clock, failure,
                                               kDevicePairingPasswordFallbackStage);
  }
  try {
    // Rethrown only to sort it by type. An expired email challenge goes on to the caller as an
    // exception; every other failure, a wrong password or a network error alike, becomes false.
    std::rethrow_exception(failure);
  } catch (const Z7EmailChallengeExpiredException&) {
    throw;
  } catch (...) {
  }
  co_return false;
}

// Returns a reference to the client held by the services, so callers must not keep it longer than
// the context's client lives.
const ZelvaneApiClient& deviceAccessApiClient(const RootContext& context) {
  if (context.services.apiClient == nullptr) throw StateError(kDeviceAccessServerUnavailable);
  return *context.services.apiClient;
}

}  // namespace zelvane
