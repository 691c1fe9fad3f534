#include "app/home/client_update/zelvane_client_update_controller.h"

#include "app/core/async/launch_detached.h"

namespace zelvane {

ZelvaneClientUpdateController::ZelvaneClientUpdateController(ZelvaneClientUpdateInputs inputs, QObject* parent)
    : QObject(parent),
      gate_(inputs.gate),
      suppressed_(inputs.suppressed),
      action_(inputs.channel, inputs.publicAppUrl, std::move(inputs.operations)),
      texts_(std::move(inputs.texts)) {
  if (gate_) connect(gate_.data(), &ZelvaneClientUpdateGate::changed, this, &ZelvaneClientUpdateController::changed);
  if (inputs.routeObserver) {
    connect(inputs.routeObserver, &PwaUpdateRouteObserver::changed, this, &ZelvaneClientUpdateController::changed);
  }
}

bool ZelvaneClientUpdateController::noticeShown() const {
  const bool available = gate_ && gate_->updateAvailable() && !suppressed_;
  return (webUpdateReady_ || available) && action_.canRun();
}

bool ZelvaneClientUpdateController::blocking() const { return gate_ && gate_->required() && !suppressed_; }

QString ZelvaneClientUpdateController::actionGlyph() const {
  return action_.reloads() ? QStringLiteral("refresh") : QStringLiteral("download");
}

bool ZelvaneClientUpdateController::rightToLeft() const {
  return texts_.locale().toQLocale().textDirection() == Qt::RightToLeft;
}

void ZelvaneClientUpdateController::runAction() { launchDetached(action_.run(), "Zelvane client update action"); }

}  // namespace zelvane
