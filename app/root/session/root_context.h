// What the root state's collaborators share: the authentication generation,
// the alive token, the disposed flag and the services. A coroutine of a
// collaborator copies the alive token before its first wait and checks it
// after every wait before it touches its collaborator again.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include <QString>

#include "app/core/utc_instant.h"
#include "app/root/session/root_services.h"

namespace zelvane {

class RootNavigator;
class ZdsSnackBarMessenger;

class RootAliveToken {
 public:
  bool isAlive() const { return alive_; }
  void end() { alive_ = false; }

 private:
  bool alive_ = true;
};

struct RootContext {
  explicit RootContext(RootServices rootServices) : services(std::move(rootServices)) {}

  RootServices services;
  std::int64_t authenticationGeneration = 0;
  bool disposed = false;
  std::shared_ptr<RootAliveToken> alive = std::make_shared<RootAliveToken>();
  // The root navigator once the view made it; null before.
  RootNavigator* navigator = nullptr;
  // The root message host once the view made it; null before.
  ZdsSnackBarMessenger* messenger = nullptr;
  // The texts of the active language.
  std::function<QString(const QString& key)> localizedText;
  // Whether the view is mounted; a rebuild is asked for only then.
  bool mounted = true;
  // Asks the view to rebuild (the root state's rootChanged()).
  std::function<void()> rootChanged;
  // Whether the window's pairing admission exists and is presentable. Until
  // an admission is connected the answer is false, so attempts fail closed.
  std::function<bool()> admissionPresentable;
  // The shared pairing intent's deadline and the generation that holds it.
  std::optional<UtcInstant> sharedPairingIntentDeadline;
  std::int64_t sharedPairingGeneration = -1;

  bool isCurrentGeneration(std::int64_t generation) const {
    return !disposed && alive->isAlive() && generation == authenticationGeneration;
  }
  void rebuildView() const {
    if (mounted && rootChanged) rootChanged();
  }
};

}  // namespace zelvane
