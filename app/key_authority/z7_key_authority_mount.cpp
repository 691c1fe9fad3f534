/*
 * Decides whether a signed-in device may use the Key Authority, then builds the runtime, clients
 * and callbacks that talk to it. Mounting runs in a fixed order: runtime state, pinned receipt
 * key, session-bound signing key, endpoint, and only then construction. A failed check throws a
 * configuration exception before a runtime exists; a later failure disposes the runtime first. The
 * finished callbacks share ownership of that runtime with the closures handed to them.
 */
#include "app/key_authority/z7_key_authority_mount.h"

#include <QUrl>

#include <cctype>
#include <exception>

#include "app/api/client/zelvane_api_exception.h"
#include "app/api/client/zelvane_api_text.h"
#include "app/api/client/zelvane_build_settings.h"
#include "app/api/owner_key/zelvane_z7_public_jwk.h"
#include "app/core/base64.h"
#include "app/platform/http_client.h"

namespace zelvane {

namespace {

// Accepts 1 to 15 digits with no leading zero, so "12" passes while "0" and "07" fail. The length
// limit keeps the largest value, 999999999999999, well inside 64 bits, so the std::stoll call in
// parse cannot overflow.
bool isVersionText(std::string_view text) {
  if (text.empty() || text.size() > 15 || text.front() == '0') return false;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Unpadded base64url needs 43 characters for 32 bytes: 256 bits at 6 per character is 42.67,
// rounded up. The decoded size is still checked because the length alone does not prove the text
// decodes.
bool isThumbprintText(std::string_view text) {
  if (text.size() != 43) return false;
  const std::optional<Bytes> decoded = base64UrlDecodeCanonical(text);
  return decoded && decoded->size() == 32;
}

// A transport together with the HTTP client it posts over.
struct OwnedHttpTransport {
  explicit OwnedHttpTransport(Scheduler& scheduler) : http(scheduler), transport(http) {}
  // Must stay declared before the transport, which is constructed from it; members are built in
  // this order and destroyed in reverse.
  QtHttpClient http;
  HttpKeyAuthorityTransport transport;
};

}  // namespace

// Reads comma-separated version:thumbprint entries, all or nothing: one malformed entry discards
// the entries already read and returns an empty set, which matches no key. Spaces around an entry
// are trimmed, but a space beside the colon makes it malformed.
Z7ReceiptVerificationPins Z7ReceiptVerificationPins::parse(std::string_view text) {
  Z7ReceiptVerificationPins pins;
  const std::string all = trimZelvaneText(text);
  if (all.empty()) return pins;
  std::size_t start = 0;
  // The comparison includes the end so that a trailing comma yields one last empty entry. That
  // entry has no colon, so the whole text is refused.
  while (start <= all.size()) {
    const std::size_t comma = all.find(',', start);
    const std::string entry = trimZelvaneText(
        std::string_view(all).substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    const std::size_t colon = entry.find(':');
    if (colon == std::string::npos) return {};
    const std::string_view version = std::string_view(entry).substr(0, colon);
    const std::string_view thumbprint = std::string_view(entry).substr(colon + 1);
    if (!isVersionText(version) || !isThumbprintText(thumbprint)) return {};
    // Thumbprints gather under their version, so one version may pin several keys.
    pins.pins_[std::stoll(std::string(version))].insert(std::string(thumbprint));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return pins;
}

const Z7ReceiptVerificationPins& Z7ReceiptVerificationPins::fromBuildSetting() {
  // Parsed on the first call only; later calls return the same object.
  static const Z7ReceiptVerificationPins pins = parse(zelvaneKeyAuthorityReceiptPinsSetting());
  return pins;
}

bool Z7ReceiptVerificationPins::contains(std::int64_t version, const std::string& thumbprint) const {
  const auto found = pins_.find(version);
  return found != pins_.end() && found->second.count(thumbprint) > 0;
}

// Counts thumbprints, not versions: two under version 3 and one under version 4 give 3.
std::size_t Z7ReceiptVerificationPins::size() const {
  std::size_t count = 0;
  for (const auto& [version, thumbprints] : pins_) count += thumbprints.size();
  return count;
}

// Drops a single trailing slash before appending the path. A blank origin gives an empty string,
// which the mount preconditions refuse as an endpoint.
std::string z7KeyAuthorityEndpointForOrigin(std::string_view origin) {
  std::string trimmed = trimZelvaneText(origin);
  if (trimmed.empty()) return {};
  if (trimmed.back() == '/') trimmed.pop_back();
  return trimmed + kZ7KeyAuthorityEndpointPath;
}

std::string z7KeyAuthorityEndpointFromBuildSetting() {
  return z7KeyAuthorityEndpointForOrigin(zelvaneKeyAuthorityOriginSetting());
}

// Needs no I/O, so mounting can refuse an unready account before it reads the key store.
void requireZ7KeyAuthorityRuntimeReady(const ZelvaneZ7RuntimeReadback& readback) {
  if (!readback.protocolReady || readback.runtimeState != ZelvaneZ7RuntimeState::ready ||
      readback.accountState == ZelvaneZ7AccountState::preCutover ||
      readback.accountState == ZelvaneZ7AccountState::safetyHold) {
    throw ZelvaneApiConfigurationException(kZ7KeyAuthorityRuntimeNotReady);
  }
}

// Arguments are taken by value because the coroutine may suspend at the key store read and still
// needs them afterwards. The first failing check decides which error the caller sees.
QCoro::Task<Z7KeyAuthorityMountPreconditions> requireZ7KeyAuthorityMountPreconditions(
    ZelvaneZ7RuntimeReadback readback, ZelvaneRuntimeSession session,
    std::shared_ptr<DeviceSigningKeyStore> signingKeyStore, Z7ReceiptVerificationPins pins, std::string endpoint) {
  if (!readback.receiptVerificationPublicJwk || !readback.receiptVerificationKeyVersion) {
    throw ZelvaneApiConfigurationException(kZ7ReceiptPinUnavailable);
  }
  bool pinned = false;
  try {
    pinned = pins.contains(*readback.receiptVerificationKeyVersion,
                           api::z7P256PublicJwkThumbprint(*readback.receiptVerificationPublicJwk));
  } catch (const std::exception&) {
    // A key whose thumbprint cannot be computed counts as unpinned, so the caller gets the same
    // configuration error as for an unknown key.
    pinned = false;
  }
  if (!pinned) throw ZelvaneApiConfigurationException(kZ7ReceiptPinUnavailable);

  const std::optional<DeviceSigningKeyMetadata> metadata = co_await signingKeyStore->readMetadata(session.userId());
  // The stored key must belong to this very session. A key saved for generation 4 is refused when
  // the session is at generation 5, even if the device id matches.
  if (!metadata || metadata->clientInstallId.empty() || metadata->deviceId != session.deviceId() ||
      metadata->generation != session.deviceGeneration() || metadata->sessionId != session.sessionId() ||
      !metadata->hasSessionBinding()) {
    throw ZelvaneApiConfigurationException(kZ7SessionBoundKeyRequired);
  }

  const std::string trimmed = trimZelvaneText(endpoint);
  // Strict mode rejects malformed text, where Qt's default mode would try to repair it.
  const QUrl url(QString::fromStdString(trimmed), QUrl::StrictMode);
  if (trimmed.empty() || !url.isValid() || url.scheme().isEmpty() || url.authority().isEmpty() ||
      !url.userInfo().isEmpty() || url.hasQuery() || url.hasFragment()) {
    throw ZelvaneApiConfigurationException(kZ7KeyAuthorityEndpointUnavailable);
  }

  Z7KeyAuthorityMountPreconditions found;
  found.signingKey = *metadata;
  found.receiptVerificationPublicJwk = *readback.receiptVerificationPublicJwk;
  found.receiptVerificationKeyVersion = *readback.receiptVerificationKeyVersion;
  found.endpoint = trimmed;
  co_return found;
}

std::shared_ptr<KeyAuthorityTransport> createHttpKeyAuthorityTransport(Scheduler& scheduler) {
  auto owned = std::make_shared<OwnedHttpTransport>(scheduler);
  // The returned pointer addresses the inner transport but shares ownership of the whole pair, so
  // the HTTP client lives as long as the transport is held.
  return std::shared_ptr<KeyAuthorityTransport>(owned, &owned->transport);
}

QCoro::Task<DeviceEnrollmentTicket> MountedZ7KeyAuthorityCallbacks::signDeviceEnrollmentAuthorization(
    std::string candidateRequestId, DeviceEnrollmentContext context, std::int64_t expectedHistoricalGeneration,
    ZelvaneDeviceAuthorizationChallenge sourceChallenge, std::string candidatePublicKey) const {
  // The local copy lives in the coroutine frame, which keeps the runtime alive across the await
  // even if this object is destroyed meanwhile.
  std::shared_ptr<KeyAuthorityRuntime> runtime = runtime_;
  co_return co_await runtime->signDeviceEnrollmentAuthorization(
      std::move(candidateRequestId), std::move(context), expectedHistoricalGeneration, sourceChallenge.challengeId(),
      sourceChallenge.signingInput(), sourceChallenge.clientInstallId(), sourceChallenge.generation(),
      sourceChallenge.deviceId(), std::move(candidatePublicKey));
}

QCoro::Task<void> MountedZ7KeyAuthorityCallbacks::stageDeviceEnrollmentTicket(
    DeviceEnrollmentTicket ticket, Z7RequireCurrentSession requireCurrentSession) const {
  // Held locally for the same reason as the runtime above.
  std::shared_ptr<Z7KeyAuthorityCallbacks> callbacks = callbacks_;
  co_await callbacks->stageDeviceEnrollmentTicket(std::move(ticket), std::move(requireCurrentSession));
}

namespace {

// These helpers are plain functions because a coroutine lambda's captures live in the closure, not
// in the frame, and would dangle if the closure died during a suspension. A by-value parameter is
// copied into the frame.
QCoro::Task<KeyAuthorityInstallationKey> ensureKeyOf(std::shared_ptr<KeyAuthorityRuntime> runtime) {
  co_return co_await runtime->ensureInstallationKey();
}
QCoro::Task<KeyAuthorityInstallationKey> readKeyOf(std::shared_ptr<KeyAuthorityRuntime> runtime) {
  co_return co_await runtime->readInstallationKey();
}
QCoro::Task<std::shared_ptr<KeyAuthorityFactorLease>> openLeaseOf(
    std::shared_ptr<KeyAuthorityRuntime> runtime, KeyAuthoritySealedFactorResponse response,
    std::shared_ptr<ZelvaneAuthFlowFailureObserver> observer) {
  co_return co_await runtime->openFactorLease(std::move(response), std::move(observer));
}

}  // namespace

// Identity comes from the session, except the client install id, which comes from the stored key's
// metadata. The clock and random services are dereferenced here and must not be null.
std::shared_ptr<KeyAuthorityRuntime> createZ7MountedKeyAuthorityRuntime(const Z7KeyAuthorityMountServices& services,
                                                                        const Z7KeyAuthorityMountPreconditions& found,
                                                                        const ZelvaneRuntimeSession& session) {
  KeyAuthorityRuntime::Installation installation;
  installation.deviceGeneration = session.deviceGeneration();
  installation.deviceId = session.deviceId();
  installation.clientInstallId = found.signingKey.clientInstallId;
  installation.receiptVerificationKeyVersion = found.receiptVerificationKeyVersion;
  installation.receiptVerificationPublicJwk = found.receiptVerificationPublicJwk;
  installation.userId = session.userId();
  return KeyAuthorityRuntime::create(services.bridgeFactory(), services.signingKeyStore, std::move(installation),
                                     *services.clock, *services.random);
}

QCoro::Task<std::shared_ptr<MountedZ7KeyAuthorityCallbacks>> mountZ7KeyAuthorityCallbacks(
    Z7KeyAuthorityMountServices services,
    std::shared_ptr<Z7HeartbeatRunCredentialsResolver> heartbeatRunCredentialsResolver,
    ZelvaneZ7RuntimeReadback readback, ZelvaneRuntimeSession session) {
  requireZ7KeyAuthorityRuntimeReady(readback);
  const Z7KeyAuthorityMountPreconditions found = co_await requireZ7KeyAuthorityMountPreconditions(
      readback, session, services.signingKeyStore, services.receiptPins, services.keyAuthorityEndpoint);

  std::shared_ptr<KeyAuthorityRuntime> runtime = createZ7MountedKeyAuthorityRuntime(services, found, session);

  // From here on the runtime exists, so a failure has to pass through the disposal below rather
  // than leave directly.
  std::exception_ptr failure;
  std::shared_ptr<MountedZ7KeyAuthorityCallbacks> mounted;
  try {
    std::shared_ptr<KeyAuthorityClient> client = runtime->createClient(found.endpoint, services.transportFactory());
    std::shared_ptr<KeyAuthorityDeviceEnrollmentClient> enrollmentClient =
        runtime->createDeviceEnrollmentClient(found.endpoint, services.transportFactory());

    Z7KeyAuthorityCallbacks::Options options;
    // At generation 0 the purge context stays unset.
    if (readback.currentGeneration >= 1) {
      Z7OwnerPurgeContext context;
      context.userId = session.userId();
      context.deviceId = session.deviceId();
      context.deviceGeneration = session.deviceGeneration();
      context.clientInstallId = found.signingKey.clientInstallId;
      context.publicJwk = Json::object();
      context.publicJwk["alg"] = "EdDSA";
      context.publicJwk["crv"] = "Ed25519";
      context.publicJwk["kty"] = "OKP";
      context.publicJwk["use"] = "sig";
      context.publicJwk["x"] = found.signingKey.publicKeyBase64Url;
      options.ownerPurgeContext = std::move(context);
    }
    options.deviceEnrollmentJournal = services.deviceEnrollmentJournal;
    options.deviceEnrollmentClient = enrollmentClient;
    // Each closure shares ownership of the runtime, so it stays valid for as long as the callbacks
    // keep the closure.
    options.installationKeyResolver = [runtime] { return ensureKeyOf(runtime); };
    options.installationKeyReader = [runtime] { return readKeyOf(runtime); };
    options.factorLeaseOpener = [runtime](KeyAuthoritySealedFactorResponse response,
                                          std::shared_ptr<ZelvaneAuthFlowFailureObserver> observer) {
      return openLeaseOf(runtime, std::move(response), std::move(observer));
    };
    options.heartbeatRunCredentialsResolver = std::move(heartbeatRunCredentialsResolver);
    std::shared_ptr<Z7KeyAuthorityCallbacks> callbacks =
        Z7KeyAuthorityCallbacks::create(services.appServer, std::move(client), *services.clock, *services.scheduler,
                                        *services.random, std::move(options));
    mounted =
        std::make_shared<MountedZ7KeyAuthorityCallbacks>(std::move(callbacks), readback.currentGeneration, runtime);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // Disposed explicitly before the original exception continues to the caller. On success the
    // runtime is left running, owned by the mounted object.
    runtime->dispose();
    std::rethrow_exception(failure);
  }
  co_return mounted;
}

}  // namespace zelvane
