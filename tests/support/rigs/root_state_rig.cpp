/*
 * Gives the root scripted answers to what it asks of the outside: hosted-auth requests, the purge
 * of a closed account's stores and the closure query. Requests and purge steps are recorded before
 * an optional virtual delay, so a test can stop in between to look or to change the outcome. The
 * RootStateRig constructor builds the client, the purge boundaries and the closure markers first
 * and hands them to the root in one RootServices.
 */
#include "tests/support/rigs/root_state_rig.h"

#include "app/auth/hosted/zelvane_supabase_auth_config.h"
#include "app/core/base64.h"
#include "app/core/bytes.h"
#include "app/core/errors.h"
#include "app/key_authority/enrollment/device_enrollment_journal.h"

namespace zelvane::test {

QCoro::Task<HttpResponse> ScriptedHostedAuthService::send(HttpRequest request) {
  // Comes before the recording, so a request that validation throws on leaves no entry and uses up
  // no answer.
  validateHttpRequest(request);
  requests_.push_back(request.method + " " + request.pathAndQuery);
  requestBodies_.emplace_back(request.body.begin(), request.body.end());
  if (answers_.empty()) throw HttpTransportException(HttpTransportException::Kind::connectionFailed, "refused");
  // Taken off the queue before the wait, so a second request sent meanwhile gets the next answer
  // and may overtake the first: with delays of 5 s and 1 s, the second one is answered 4 s earlier
  // if both are sent together.
  Answer next = answers_.front();
  answers_.pop_front();
  if (next.delay > Duration(0)) co_await scheduler_.sleepFor(next.delay);
  if (next.networkFailure) throw HttpTransportException(HttpTransportException::Kind::connectionFailed, "unreachable");
  HttpResponse response;
  response.statusCode = next.statusCode;
  response.headers = {{"content-type", "application/json"}};
  response.body = Bytes(next.body.begin(), next.body.end());
  co_return response;
}

QCoro::Task<void> RecordingClosedAccountStores::step(std::string name, std::string detail) {
  calls.push_back(name + " " + detail);
  if (delay > Duration(0)) co_await scheduler_.sleepFor(delay);
  // Looked up after the wait, so a test can add or remove a failure while the step is pending.
  // `name` is held by value because it is still needed here, after the suspension.
  if (failing.contains(name)) throw StateError(name + " failed");
}

QCoro::Task<std::optional<DeviceSigningKeyMetadata>> RecordingClosedAccountStores::readMetadata(std::string account) {
  co_await step("readSigningKeyMetadata", account);
  // Searched only after the step has finished, so metadata added during the delay is found. An
  // unknown account gives nullopt, not an error.
  const auto it = signingKeyMetadata.find(account);
  if (it == signingKeyMetadata.end()) co_return std::nullopt;
  co_return std::optional<DeviceSigningKeyMetadata>(it->second);
}

QCoro::Task<std::optional<PendingProfileLocale>> RecordingClosedAccountStores::readPendingLocale() {
  // The dash fills the account's place in the record, as this read is not tied to one.
  co_await step("readPendingProfileLocale", "-");
  co_return std::optional<PendingProfileLocale>(pendingProfileLocale);
}

QCoro::Task<bool> RecordingClosedAccountStores::replacePendingLocale(PendingProfileLocale expected,
                                                                     std::optional<PendingProfileLocale> replacement) {
  co_await step("replacePendingProfileLocale", expected.owner);
  // Compared after the wait and written without another suspension, so a value changed during the
  // delay is left alone and the answer is false. An empty field differs from every expected value
  // and also gives false. A nullopt replacement clears the field.
  if (pendingProfileLocale != expected) co_return false;
  pendingProfileLocale = std::move(replacement);
  co_return true;
}

ClosedAccountPurgeBoundaries RecordingClosedAccountStores::boundaries() {
  ClosedAccountPurgeBoundaries b;
  // The three runtime lookups answer at once from the fields: they are not recorded in `calls`,
  // not delayed and not affected by `failing`. Like the other boundaries they capture `this`, so
  // this object must outlive the returned set.
  b.runtimeHoldsAccount = [this](const std::string& account) { return runtimeHeldAccounts.contains(account); };
  b.runtimeHoldsAnyAccount = [this] { return !runtimeHeldAccounts.empty(); };
  b.runtimeCurrentSession = [this] { return currentSession; };
  b.readSigningKeyMetadata = [this](std::string account) { return readMetadata(std::move(account)); };
  b.deleteInstallationKey = [this](AccountDeletionKeyTarget target, std::string clientInstallId, std::string account) {
    // For account A, device D at generation 2 and install id C, the record reads
    // "deleteInstallationKey A D/2/C".
    return step("deleteInstallationKey", account + " " + target.deviceId + "/" +
                                             std::to_string(target.deviceGeneration) + "/" + clientInstallId);
  };
  const auto named = [this](std::string name) {
    // The inner closure copies `name`, because the parameter is gone by the time the boundary is
    // called.
    return [this, name](std::string account) { return step(name, std::move(account)); };
  };
  b.purgeKeyStoresAndJournals = named("purgeKeyStoresAndJournals");
  b.clearDeviceEnrollmentJournal = named("clearDeviceEnrollmentJournal");
  b.clearDeviceSigningKey = named("clearDeviceSigningKey");
  b.clearInstallIdOfClosedAccount = named("clearInstallIdOfClosedAccount");
  b.clearLegacyVaultKey = named("clearLegacyVaultKey");
  b.clearAppLockForSignOut = [this](std::optional<std::string> account) {
    return step("clearAppLockForSignOut", account.value_or("-"));
  };
  b.clearStoredSessionMaterialNotHeld = named("clearStoredSessionMaterialNotHeld");
  b.readPendingProfileLocale = [this] { return readPendingLocale(); };
  b.replacePendingProfileLocale = [this](PendingProfileLocale expected,
                                         std::optional<PendingProfileLocale> replacement) {
    return replacePendingLocale(std::move(expected), std::move(replacement));
  };
  b.clearAppLockChoiceOfClosedAccount = named("clearAppLockChoiceOfClosedAccount");
  return b;
}

RootStateRig::RootStateRig() {
  supabaseAuth = std::make_shared<ZelvaneSupabaseAuthClient>(
      ZelvaneSupabaseAuthConfig::fromValues("https://auth.zelvane.test", "sb_publishable_rigKey", "",
                                            "app.zelvane.example"),
      hostedAuth, scheduler.clock());
  RootServices services;
  services.scheduler = &scheduler;
  services.clock = &scheduler.clock();
  services.secureStore = secureStore;
  services.supabaseAuth = supabaseAuth;
  services.frames = &frames;
  services.closedAccountPurge = closedAccountStores.boundaries();
  random.pushRepeated(0x5a, 4096);
  closureMarkers = std::make_unique<AccountClosureMarkers>([this](std::string) { return answerClosureQuery(); },
                                                           preferences, scheduler.clock(), random, scheduler);
  services.accountClosureMarkers = closureMarkers.get();
  // The services are moved in here, so later changes have to go through the root's context, as the
  // rigs built on this one do.
  root = std::make_unique<ZelvaneAppRootState>(std::move(services));
  root->setAdmissionPresentable([this] { return admissionPresentable; });
  // Connected after construction, so rootChanges leaves out anything signalled while the root was
  // being built.
  QObject::connect(root.get(), &ZelvaneAppRootState::rootChanged, [this] { ++rootChanges; });
}

QCoro::Task<bool> RootStateRig::answerClosureQuery() {
  // Counted before the delay, so a pending or failing query is included. The account was dropped
  // by the calling lambda, so each account gets the same answer, taken from the fields as they
  // stand after the wait.
  ++closureQueries;
  if (closureQueryDelay > Duration(0)) co_await scheduler.sleepFor(closureQueryDelay);
  if (closureQueryFails) throw HttpTransportException(HttpTransportException::Kind::connectionFailed, "unreachable");
  co_return closureRecorded;
}

RootStateRig::~RootStateRig() {
  // Done here and not left to member destruction, so that tasks the root leaves behind can still
  // run out while the fakes they use exist. If an enclosing rig has already reset the root, this
  // does nothing.
  root.reset();
  scheduler.runUntilIdle();
}

std::optional<std::string> RootStateRig::storedHostedAuthSession() const {
  const auto& entries = storedEntries();
  const auto it = entries.find("zelvane.supabase.session");
  if (it == entries.end()) return std::nullopt;
  return it->second;
}

void RootStateRig::storeHostedAuthSession(const std::string& text) {
  // Goes straight into the backing, past the hosted-auth client, and replaces an earlier entry.
  // The text is not checked, so a test can store a malformed session too.
  secureStore->backing()->entries["zelvane.supabase.session"] = text;
}

std::string accessTokenWithPayload(const std::string& payloadJson) {
  const std::string header = R"({"alg":"HS256","typ":"JWT"})";
  // Joins header, payload and a constant third part with dots. The payload is encoded as given,
  // without being parsed, so it need not be valid JSON.
  return base64UrlEncodeUnpadded(ByteView(reinterpret_cast<const std::uint8_t*>(header.data()), header.size())) + "." +
         base64UrlEncodeUnpadded(
             ByteView(reinterpret_cast<const std::uint8_t*>(payloadJson.data()), payloadJson.size())) +
         ".c2lnbmF0dXJl";
}

}  // namespace zelvane::test
