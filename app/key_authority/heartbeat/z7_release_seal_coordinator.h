// Keeps the release-seal readback current in the view model and, when vault
// changes are pending a re-seal, either seals them with a silent check-in
// (only after an owner-initiated change) or shows the owner the prompt to
// seal them. The home shell creates one when it starts, hands it its hooks,
// and disposes it with itself.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include <QCoroTask>

#include "app/core/async/scheduler.h"
#include "app/core/async/shared_task.h"
#include "app/records/zelvane_z7_release_seal.h"

namespace zelvane {

// The part of the application view model the coordinator reads and writes.
class Z7ReleaseSealViewModel {
 public:
  virtual ~Z7ReleaseSealViewModel() = default;
  // Both raised by every owner vault change; the second only by changes the
  // owner made himself.
  virtual std::int64_t ownerVaultChangeCounter() const = 0;
  virtual std::int64_t ownerInitiatedChangeCounter() const = 0;
  virtual bool isOffline() const = 0;
  virtual std::optional<ZelvaneZ7ReleaseSeal> releaseSeal() const = 0;
  // Notifies the listeners only when the seal differs.
  virtual void setReleaseSeal(ZelvaneZ7ReleaseSeal seal) = 0;
  // The listener runs after every change; the id removes it.
  virtual std::uint64_t addChangeListener(std::function<void()> listener) = 0;
  virtual void removeChangeListener(std::uint64_t id) = 0;
};

// The device-bound session release-seal work runs under.
struct Z7ReleaseSealSession {
  std::string userId;
  std::string sessionToken;
};

class Z7ReleaseSealCoordinator final : public std::enable_shared_from_this<Z7ReleaseSealCoordinator> {
 public:
  using SealReader = std::function<QCoro::Task<ZelvaneZ7ReleaseSeal>(std::string sessionToken, std::string userId)>;
  // The home shell's hooks.
  struct Hooks {
    // The session for release-seal work, or none.
    std::function<QCoro::Task<std::optional<Z7ReleaseSealSession>>()> resolveSession;
    // Shows the seal prompt; false when there was no place to show it.
    std::function<QCoro::Task<bool>(ZelvaneZ7ReleaseSeal)> showPrompt;
    // Optional: seals with a silent check-in; true when it sealed.
    std::function<QCoro::Task<bool>(ZelvaneZ7ReleaseSeal)> trySilentSeal;
  };

  // `startupPromptedUserIds` is the one set of the process, shared by every
  // coordinator. The scheduler must outlive the coordinator.
  static std::shared_ptr<Z7ReleaseSealCoordinator> create(SealReader readSeal,
                                                          std::shared_ptr<Z7ReleaseSealViewModel> viewModel,
                                                          Hooks hooks,
                                                          std::shared_ptr<std::set<std::string>> startupPromptedUserIds,
                                                          Scheduler& scheduler,
                                                          Duration debounce = std::chrono::seconds(3));

  // Begins listening and schedules a startup refresh; once only.
  void start();
  // Single flight: completes when the drain in flight, with the follow-up
  // pass it runs for this request, has finished. After dispose: done at once.
  QCoro::Task<void> refresh(bool afterOwnerChange = false, bool ownerInitiated = false, bool atStartup = false);
  void dispose();
  bool isDisposed() const { return disposed_; }

 private:
  struct Flags {
    bool afterOwnerChange = false;
    bool ownerInitiated = false;
    bool atStartup = false;
  };

  Z7ReleaseSealCoordinator(SealReader readSeal, std::shared_ptr<Z7ReleaseSealViewModel> viewModel, Hooks hooks,
                           std::shared_ptr<std::set<std::string>> startupPromptedUserIds, Scheduler& scheduler,
                           Duration debounce);

  void handleAppStateChanged();
  void scheduleRefresh(Flags flags);
  static QCoro::Task<void> drain(std::shared_ptr<Z7ReleaseSealCoordinator> self, Flags flags);
  static QCoro::Task<void> refreshOnce(std::shared_ptr<Z7ReleaseSealCoordinator> self, Flags flags);
  static QCoro::Task<void> sealOrPrompt(std::shared_ptr<Z7ReleaseSealCoordinator> self, ZelvaneZ7ReleaseSeal seal,
                                        bool ownerChange, std::int64_t changeCounter, bool ownerInitiated,
                                        bool atStartup, std::string userId);
  static QCoro::Task<bool> isCurrentUser(std::shared_ptr<Z7ReleaseSealCoordinator> self, std::string userId);

  SealReader readSeal_;
  std::shared_ptr<Z7ReleaseSealViewModel> viewModel_;
  Hooks hooks_;
  std::shared_ptr<std::set<std::string>> startupPromptedUserIds_;
  Scheduler& scheduler_;
  Duration debounce_;

  bool started_ = false;
  bool disposed_ = false;
  std::optional<std::uint64_t> listenerId_;
  std::int64_t lastVaultChangeCounter_ = 0;
  std::int64_t lastOwnerInitiatedCounter_ = 0;
  bool ownerInitiatedPending_ = false;
  bool lastOnline_ = false;
  std::optional<ZelvaneZ7ReleaseSeal> lastSeal_;
  std::optional<std::int64_t> lastPromptedCounter_;
  std::optional<std::int64_t> lastSilentTriedCounter_;
  bool stickyStartup_ = false;
  bool stickyOwnerChange_ = false;
  std::optional<SharedTask<void>> inFlight_;
  bool rerunRequested_ = false;
  Flags pending_;
  ScheduledCall debounceTimer_;
};

}  // namespace zelvane
