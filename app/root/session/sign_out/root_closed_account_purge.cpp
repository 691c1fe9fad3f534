/*
 * Removes what a closed account keeps on this installation by awaiting a row of boundaries one
 * after another and counting those that fail. A caller joins the purge already running for the
 * account or starts a new one, which is tracked in a shared map until it ends. The outer purge
 * runs the deletion purge first and counts it as one boundary, however many failed inside it. The
 * work is done in static coroutines that hold shared pointers to the boundaries and the map, so it
 * does not depend on the purge object once started. A failure count above zero becomes a
 * StateError, and the closure markers are then left in place.
 */
#include "app/root/session/sign_out/root_closed_account_purge.h"

#include <exception>
#include <utility>

#include "app/auth/lifecycle/account_closure_markers.h"
#include "app/core/errors.h"
#include "app/key_authority/enrollment/device_enrollment_journal.h"

namespace zelvane {
namespace {

// Runs one boundary; false when it failed, whether it threw before giving
// its task or its task failed.
// `make` is a named local of the caller, awaited there.
template <typename Make>
QCoro::Task<bool> boundarySucceeded(const Make& make) {
  // The call of make stands inside the try as well, so an exception thrown before a task exists is
  // caught too. The error itself is dropped; callers learn only that the boundary failed.
  try {
    co_await make();
  } catch (...) {
    co_return false;
  }
  co_return true;
}

// 1 when the boundary failed, else 0: what the purge adds to its count.
template <typename Make>
QCoro::Task<int> boundaryFailures(const Make& make) {
  const bool succeeded = co_await boundarySucceeded(make);
  co_return succeeded ? 0 : 1;
}

}  // namespace

std::optional<AccountDeletionKeyTarget> accountDeletionKeyTarget(
    const std::optional<DeviceSigningKeyMetadata>& metadata, const std::optional<ZelvaneRuntimeSession>& session,
    const std::string& accountId) {
  // Checked before the session, because the deletion needs the client install id whichever device
  // is chosen.
  if (!metadata || metadata->clientInstallId.empty()) return std::nullopt;
  // The session goes before the metadata: with metadata for device-7 at generation 2 and a session
  // of the account on device-s at generation 4, the target is device-s at 4. A session of another
  // account is passed over.
  if (session && session->userId() == accountId) {
    return AccountDeletionKeyTarget{session->deviceGeneration(), session->deviceId()};
  }
  // Both parts are needed: a device id at generation 0 gives no target.
  if (metadata->deviceId && metadata->generation > 0) {
    return AccountDeletionKeyTarget{metadata->generation, *metadata->deviceId};
  }
  return std::nullopt;
}

std::optional<std::string> RootClosedAccountPurge::Shared::hostedAuthUser() const {
  // The token is asked first, so the callback is not run once the root is gone. An empty callback
  // counts as no user, since calling it would throw.
  if (!alive->isAlive() || !hostedAuthUserId) return std::nullopt;
  return hostedAuthUserId();
}

bool RootClosedAccountPurge::Shared::holdsAccount(const std::string& accountId) const {
  if (boundaries.runtimeHoldsAccount(accountId)) return true;
  const auto user = hostedAuthUser();
  return user && *user == accountId;
}

bool RootClosedAccountPurge::Shared::holdsAnyAccount() const {
  return boundaries.runtimeHoldsAnyAccount() || hostedAuthUser().has_value();
}

// The token and the marker pointer are copied out of the context here, so a running purge does not
// go back to it. The markers are not owned and may be null.
RootClosedAccountPurge::RootClosedAccountPurge(RootContext& context, ClosedAccountPurgeBoundaries boundaries,
                                               std::function<std::optional<std::string>()> hostedAuthUserId)
    : shared_(std::make_shared<const Shared>(Shared{std::move(boundaries), std::move(hostedAuthUserId), context.alive,
                                                    context.services.accountClosureMarkers})) {}

bool RootClosedAccountPurge::holdsAccount(const std::string& accountId) const {
  return shared_->holdsAccount(accountId);
}

bool RootClosedAccountPurge::holdsAnyAccount() const { return shared_->holdsAnyAccount(); }

// This is a plain function, not a coroutine: it looks up, starts and stores the purge without a
// suspension in between, so two calls in a row cannot both start one.
QCoro::Task<void> RootClosedAccountPurge::purgeClosedAccountMaterial(std::string accountId) {
  if (const auto running = closedAccountPurges_->find(accountId); running != closedAccountPurges_->end()) {
    return running->second.get();
  }
  SharedTask<void> purge(runTrackedPurge(shared_, closedAccountPurges_, accountId));
  // A purge whose boundaries all answered at once is already over.
  if (!purge.isDone()) closedAccountPurges_->emplace(accountId, purge);
  return purge.get();
}

QCoro::Task<void> RootClosedAccountPurge::purgeLocalAccountAfterDeletion(std::string accountId) {
  // The local copy lives in the coroutine frame, so the line after the wait does not touch this
  // object.
  auto shared = shared_;
  co_await purgeClosedAccountMaterial(accountId);
  // Reached only when the purge succeeded; a failure leaves through the await above and the
  // markers stay for another try.
  if (shared->markers) co_await shared->markers->remove(accountId);
}

QCoro::Task<void> RootClosedAccountPurge::runTrackedPurge(std::shared_ptr<const Shared> shared,
                                                          std::shared_ptr<Purges> purges, std::string accountId) {
  // The failure is held back so that the map entry goes on both paths. If it stayed after a
  // failure, later calls would get the same failed purge and no retry could start.
  std::exception_ptr failure;
  try {
    co_await runClosedAccountPurge(shared, accountId);
  } catch (...) {
    failure = std::current_exception();
  }
  purges->erase(accountId);
  if (failure) std::rethrow_exception(failure);
}

QCoro::Task<void> RootClosedAccountPurge::runClosedAccountPurge(std::shared_ptr<const Shared> shared,
                                                                std::string accountId) {
  const auto& b = shared->boundaries;
  int failed = 0;
  // Each boundary is a named local because the helpers take it by reference and use it after a
  // suspension. These lambdas in turn refer to this frame, which outlives them.
  const auto deletionPurge = [&] { return runLocalAccountDeletionPurge(shared, accountId); };
  failed += co_await boundaryFailures(deletionPurge);
  // With another account still signed in only the legacy vault key goes;
  // with none, the app lock is cleared for a sign-out of the account.
  const auto clearLegacyVaultKey = [&] { return b.clearLegacyVaultKey(accountId); };
  const auto clearAppLock = [&] { return b.clearAppLockForSignOut(accountId); };
  // Asked after the deletion purge has ended, so an account signed in or out meanwhile is counted
  // as it stands now.
  if (shared->holdsAnyAccount()) {
    failed += co_await boundaryFailures(clearLegacyVaultKey);
  } else {
    failed += co_await boundaryFailures(clearAppLock);
  }
  const auto clearStoredSession = [&] { return b.clearStoredSessionMaterialNotHeld(accountId); };
  failed += co_await boundaryFailures(clearStoredSession);
  const auto forgetPendingLocale = [&]() -> QCoro::Task<void> {
    const auto pending = co_await b.readPendingProfileLocale();
    // The pending language is kept once for the installation, with its owner, so one that belongs
    // to another account has to stay.
    if (!pending || pending->owner != accountId) co_return;
    // Nothing pending, the sync still initialised.
    co_await b.replacePendingProfileLocale(*pending, std::nullopt);
  };
  failed += co_await boundaryFailures(forgetPendingLocale);
  const auto clearAppLockChoice = [&] { return b.clearAppLockChoiceOfClosedAccount(accountId); };
  failed += co_await boundaryFailures(clearAppLockChoice);
  // The count lies between 0 and 5: the deletion purge, one of the two vault or app lock steps,
  // the stored session, the language and the app lock choice.
  if (failed > 0) {
    throw StateError("Closed account purge failed in " + std::to_string(failed) + " boundary/boundaries.");
  }
}

QCoro::Task<void> RootClosedAccountPurge::runLocalAccountDeletionPurge(std::shared_ptr<const Shared> shared,
                                                                       std::string accountId) {
  const auto& b = shared->boundaries;
  int failed = 0;
  const auto deleteInstallationKey = [&]() -> QCoro::Task<void> {
    const auto metadata = co_await b.readSigningKeyMetadata(accountId);
    // A target exists only when there is metadata, so the metadata can be read in the next line.
    // No target counts as success: there is nothing to delete, and the device identity may go.
    const auto target = accountDeletionKeyTarget(metadata, b.runtimeCurrentSession(), accountId);
    if (target) co_await b.deleteInstallationKey(*target, metadata->clientInstallId, accountId);
  };
  // Kept as a bool and not just added to the count, because the last step depends on it.
  const bool installationKeyGone = co_await boundarySucceeded(deleteInstallationKey);
  if (!installationKeyGone) ++failed;
  const auto purgeKeyStores = [&] { return b.purgeKeyStoresAndJournals(accountId); };
  failed += co_await boundaryFailures(purgeKeyStores);
  const auto clearEnrollmentJournal = [&] { return b.clearDeviceEnrollmentJournal(accountId); };
  failed += co_await boundaryFailures(clearEnrollmentJournal);
  // The signing key and the install id go only once the installation key is
  // gone, so a failed deletion can be retried with the same identifiers.
  if (installationKeyGone) {
    // Two steps in one boundary: when the signing key cannot be cleared, the install id is left
    // alone and the count grows by 1, not 2.
    const auto clearDeviceIdentity = [&]() -> QCoro::Task<void> {
      co_await b.clearDeviceSigningKey(accountId);
      co_await b.clearInstallIdOfClosedAccount(accountId);
    };
    failed += co_await boundaryFailures(clearDeviceIdentity);
  }
  // The caller sees this as a single failed boundary, so the number in this message does not reach
  // the outer one.
  if (failed > 0) {
    throw StateError("Local account-deletion purge failed in " + std::to_string(failed) + " boundary/boundaries.");
  }
}

}  // namespace zelvane
