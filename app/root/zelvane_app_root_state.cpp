#include "app/root/zelvane_app_root_state.h"

namespace zelvane {

ZelvaneAppRootState::ZelvaneAppRootState(RootServices services, QObject* parent)
    : QObject(parent), context_(std::make_unique<RootContext>(std::move(services))) {
  context_->rootChanged = [this] { emit rootChanged(); };
  hostedAuthSession_ = std::make_unique<RootHostedAuthSession>(*context_);
  loginRedirect_ = std::make_unique<RootLoginRedirect>(*context_);
  pairingAdmission_ = std::make_unique<RootPairingAdmission>(*context_);
}

ZelvaneAppRootState::~ZelvaneAppRootState() { dispose(); }

void ZelvaneAppRootState::dispose() {
  if (context_->disposed) return;
  context_->disposed = true;
  context_->alive->end();
  context_->rootChanged = nullptr;
  pairingAdmission_->dispose();
}

}  // namespace zelvane
