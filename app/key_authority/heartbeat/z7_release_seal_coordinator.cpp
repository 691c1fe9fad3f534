/*
 * Runs release-seal passes that read the seal, write it to the view model and, where needed, seal
 * silently or prompt. Triggers (startup, a debounced vault change, coming online, a cleared seal)
 * reach refresh(), which lets one drain() run at a time and folds later requests into a follow-up
 * pass. Each pass goes through refreshOnce() and, for a pending or blocked seal, sealOrPrompt().
 * The sticky flags carry an unserved startup or owner-change request from one pass to the next.
 * Since every co_await can outlast the session or the coordinator, disposed_ and the current user
 * are checked again after the waits.
 */
#include "app/key_authority/heartbeat/z7_release_seal_coordinator.h"

#include <exception>

#include "app/core/async/launch_detached.h"

namespace zelvane {

namespace {
QCoro::Task<void> alreadyDone() { co_return; }
}  // namespace

std::shared_ptr<Z7ReleaseSealCoordinator> Z7ReleaseSealCoordinator::create(
    SealReader readSeal, std::shared_ptr<Z7ReleaseSealViewModel> viewModel, Hooks hooks,
    std::shared_ptr<std::set<std::string>> startupPromptedUserIds, Scheduler& scheduler, Duration debounce) {
  return std::shared_ptr<Z7ReleaseSealCoordinator>(
      new Z7ReleaseSealCoordinator(std::move(readSeal), std::move(viewModel), std::move(hooks),
                                   std::move(startupPromptedUserIds), scheduler, debounce));
}

// A null set is replaced by an empty one because sealOrPrompt() dereferences it unchecked;
// once-per-user prompting then holds for this coordinator only.
Z7ReleaseSealCoordinator::Z7ReleaseSealCoordinator(SealReader readSeal,
                                                   std::shared_ptr<Z7ReleaseSealViewModel> viewModel, Hooks hooks,
                                                   std::shared_ptr<std::set<std::string>> startupPromptedUserIds,
                                                   Scheduler& scheduler, Duration debounce)
    : readSeal_(std::move(readSeal)),
      viewModel_(std::move(viewModel)),
      hooks_(std::move(hooks)),
      startupPromptedUserIds_(startupPromptedUserIds ? std::move(startupPromptedUserIds)
                                                     : std::make_shared<std::set<std::string>>()),
      scheduler_(scheduler),
      debounce_(debounce) {}

void Z7ReleaseSealCoordinator::start() {
  if (started_ || disposed_) return;
  started_ = true;
  // The baselines are taken before the listener is added, so the first notification is compared
  // with the state at start. With zeros instead, a counter already at 7 would look like a new
  // change.
  lastVaultChangeCounter_ = viewModel_->ownerVaultChangeCounter();
  lastOwnerInitiatedCounter_ = viewModel_->ownerInitiatedChangeCounter();
  lastOnline_ = !viewModel_->isOffline();
  lastSeal_ = viewModel_->releaseSeal();
  // The listener holds a weak pointer, so the view model does not keep the coordinator alive.
  std::weak_ptr<Z7ReleaseSealCoordinator> weak = weak_from_this();
  listenerId_ = viewModel_->addChangeListener([weak] {
    if (auto self = weak.lock()) self->handleAppStateChanged();
  });
  scheduleRefresh(Flags{false, false, true});
}

void Z7ReleaseSealCoordinator::scheduleRefresh(Flags flags) {
  std::weak_ptr<Z7ReleaseSealCoordinator> weak = weak_from_this();
  // Going through the scheduler, even with no delay, starts the pass outside the view model
  // notification that may have asked for it.
  scheduler_.callAfter(Duration(0), [weak, flags] {
    auto self = weak.lock();
    if (!self || self->disposed_) return;
    launchDetached(self->refresh(flags.afterOwnerChange, flags.ownerInitiated, flags.atStartup),
                   "release seal refresh");
  });
}

void Z7ReleaseSealCoordinator::handleAppStateChanged() {
  if (disposed_) return;
  const bool online = !viewModel_->isOffline();
  const bool cameOnline = online && !lastOnline_;
  lastOnline_ = online;
  const std::optional<ZelvaneZ7ReleaseSeal> seal = viewModel_->releaseSeal();
  // Only the step from a seal to none counts. The coordinator's own setReleaseSeal() comes back
  // through this listener with a seal present and so starts no further refresh.
  const bool sealCleared = !seal && lastSeal_;
  lastSeal_ = seal;
  const std::int64_t vaultCounter = viewModel_->ownerVaultChangeCounter();
  if (vaultCounter != lastVaultChangeCounter_) {
    lastVaultChangeCounter_ = vaultCounter;
    const std::int64_t ownerCounter = viewModel_->ownerInitiatedChangeCounter();
    // The flag stays set until the timer fires, so one owner-made change marks the whole burst,
    // even when later changes in it are not the owner's.
    if (ownerCounter != lastOwnerInitiatedCounter_) {
      lastOwnerInitiatedCounter_ = ownerCounter;
      ownerInitiatedPending_ = true;
    }
    // Each change restarts the wait. With a 3 s debounce, changes at 0 s and 2 s give one pass at
    // 5 s.
    debounceTimer_.cancel();
    std::weak_ptr<Z7ReleaseSealCoordinator> weak = weak_from_this();
    debounceTimer_ = scheduler_.callAfter(debounce_, [weak] {
      auto self = weak.lock();
      if (!self || self->disposed_) return;
      self->debounceTimer_ = ScheduledCall();
      const bool ownerInitiated = self->ownerInitiatedPending_;
      self->ownerInitiatedPending_ = false;
      launchDetached(self->refresh(true, ownerInitiated, false), "release seal refresh");
    });
  }
  if (cameOnline || (sealCleared && online)) scheduleRefresh(Flags{});
}

QCoro::Task<void> Z7ReleaseSealCoordinator::refresh(bool afterOwnerChange, bool ownerInitiated, bool atStartup) {
  if (disposed_) return alreadyDone();
  if (!inFlight_) {
    SharedTask<void> drained(drain(shared_from_this(), Flags{afterOwnerChange, ownerInitiated, atStartup}));
    // A QCoro task runs at once up to its first suspension, so the drain may already be over here
    // and have reset inFlight_. Storing a finished task would make every later refresh() join it
    // and never start a pass.
    if (!drained.isDone()) inFlight_ = drained;
    return drained.get();
  }
  // Requests made during a pass are merged by OR: one with afterOwnerChange and one with atStartup
  // give a single follow-up pass with both. The caller gets the shared task, which ends only after
  // that pass.
  rerunRequested_ = true;
  pending_.afterOwnerChange = pending_.afterOwnerChange || afterOwnerChange;
  pending_.ownerInitiated = pending_.ownerInitiated || ownerInitiated;
  pending_.atStartup = pending_.atStartup || atStartup;
  return inFlight_->get();
}

// A pass already in flight is not cancelled; it stops at its next disposed_ check.
void Z7ReleaseSealCoordinator::dispose() {
  if (disposed_) return;
  disposed_ = true;
  debounceTimer_.cancel();
  debounceTimer_ = ScheduledCall();
  if (listenerId_) {
    viewModel_->removeChangeListener(*listenerId_);
    listenerId_.reset();
  }
}

// A static coroutine taking a shared_ptr by value: the frame owns that reference, so the object
// outlives every suspension even if its owner lets go.
QCoro::Task<void> Z7ReleaseSealCoordinator::drain(std::shared_ptr<Z7ReleaseSealCoordinator> self, Flags flags) {
  std::exception_ptr failure;
  try {
    Flags current = flags;
    while (!self->disposed_) {
      co_await refreshOnce(self, current);
      if (!self->rerunRequested_) break;
      // The merged flags are taken and cleared before the next pass starts, so requests arriving
      // during that pass collect afresh and cause another.
      current = self->pending_;
      self->pending_ = Flags{};
      self->rerunRequested_ = false;
    }
  } catch (...) {
    failure = std::current_exception();
  }
  // Reset on success and failure alike, before the task completes, so the next refresh() starts a
  // new drain.
  self->inFlight_.reset();
  self->pending_ = Flags{};
  self->rerunRequested_ = false;
  if (failure) std::rethrow_exception(failure);
}

QCoro::Task<void> Z7ReleaseSealCoordinator::refreshOnce(std::shared_ptr<Z7ReleaseSealCoordinator> self, Flags flags) {
  // Recorded before the offline check, so a request made offline is served by a later pass.
  // ownerInitiated is not kept this way: a pass that picks up an old owner change prompts without
  // trying a silent seal.
  if (flags.atStartup) self->stickyStartup_ = true;
  if (flags.afterOwnerChange) self->stickyOwnerChange_ = true;
  if (self->viewModel_->isOffline()) co_return;
  // Read before the first wait. If the counter goes from 5 to 6 during the read, this pass is
  // booked under 5 and the pass for 6 may still prompt.
  const std::int64_t changeCounter = self->viewModel_->ownerVaultChangeCounter();
  try {
    if (!self->hooks_.resolveSession) co_return;
    std::optional<Z7ReleaseSealSession> session = co_await self->hooks_.resolveSession();
    if (!session || self->disposed_) co_return;
    ZelvaneZ7ReleaseSeal seal = co_await self->readSeal_(session->sessionToken, session->userId);
    if (self->disposed_) co_return;
    // The account may have changed during the read; a seal read for another user must not reach
    // the view model.
    const bool current = co_await isCurrentUser(self, session->userId);
    if (!current) co_return;
    // Cleared only once a seal for the current user is in hand, so a read that fails leaves both
    // requests standing. A seal that needs no action also uses them up.
    const bool atStartup = self->stickyStartup_;
    const bool ownerChange = self->stickyOwnerChange_;
    self->stickyStartup_ = false;
    self->stickyOwnerChange_ = false;
    self->viewModel_->setReleaseSeal(seal);
    if (seal.state != ZelvaneZ7ReleaseSealState::changesPending && seal.state != ZelvaneZ7ReleaseSealState::blocked) {
      co_return;
    }
    co_await sealOrPrompt(self, seal, ownerChange, changeCounter, flags.afterOwnerChange && flags.ownerInitiated,
                          atStartup, session->userId);
  } catch (...) {
    // A failed pass ends quietly; the next trigger tries again.
  }
}

QCoro::Task<void> Z7ReleaseSealCoordinator::sealOrPrompt(std::shared_ptr<Z7ReleaseSealCoordinator> self,
                                                         ZelvaneZ7ReleaseSeal seal, bool ownerChange,
                                                         std::int64_t changeCounter, bool ownerInitiated,
                                                         bool atStartup, std::string userId) {
  // An empty lastPromptedCounter_ differs from every counter, so the first owner change always
  // qualifies.
  const bool promptForChange = ownerChange && self->lastPromptedCounter_ != changeCounter;
  const bool promptAtStartup = atStartup && !self->startupPromptedUserIds_->contains(userId);
  if (!promptForChange && !promptAtStartup) co_return;
  if (ownerInitiated && promptForChange && self->lastSilentTriedCounter_ != changeCounter) {
    // Noted before the attempt, so a silent seal that fails or throws is not repeated for this
    // counter; the prompt follows instead.
    self->lastSilentTriedCounter_ = changeCounter;
    bool sealed = false;
    try {
      if (self->hooks_.trySilentSeal) sealed = co_await self->hooks_.trySilentSeal(seal);
    } catch (...) {
      sealed = false;
    }
    if (self->disposed_) co_return;
    if (sealed) {
      // The change counts as dealt with, and the rerun makes drain() read the seal again so that
      // the view model gets the new state.
      self->lastPromptedCounter_ = changeCounter;
      self->rerunRequested_ = true;
      co_return;
    }
    const bool current = co_await isCurrentUser(self, userId);
    if (!current) co_return;
  }
  // A missing hook counts as not shown. The requests then go back into the sticky flags, and the
  // next pass that reads a pending or blocked seal asks again.
  bool shown = false;
  if (self->hooks_.showPrompt) shown = co_await self->hooks_.showPrompt(seal);
  if (shown) {
    if (promptForChange) self->lastPromptedCounter_ = changeCounter;
    if (promptAtStartup) self->startupPromptedUserIds_->insert(userId);
  } else {
    if (promptForChange) self->stickyOwnerChange_ = true;
    if (promptAtStartup) self->stickyStartup_ = true;
  }
}

// Resolves the session anew instead of trusting the earlier one; no session or a disposed
// coordinator counts as a different user.
QCoro::Task<bool> Z7ReleaseSealCoordinator::isCurrentUser(std::shared_ptr<Z7ReleaseSealCoordinator> self,
                                                          std::string userId) {
  if (self->disposed_ || !self->hooks_.resolveSession) co_return false;
  std::optional<Z7ReleaseSealSession> session = co_await self->hooks_.resolveSession();
  if (self->disposed_ || !session) co_return false;
  co_return session->userId == userId;
}

}  // namespace zelvane
