// For the devices screen's tests: the dialogs it opens on the navigator
// answered by script (each shown dialog recorded with its texts), and the
// notices it shows collected in order.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <deque>
#include <functional>
#include <utility>
#include <vector>

#include "app/screen_kit/root_navigator.h"
#include "app/settings/devices/devices_dialog.h"

namespace zelvane::testing {

// One dialog as the screen showed it.
struct ShownDevicesDialog {
  DevicesDialogKind kind = DevicesDialogKind::rename;
  QString title;
  QString body;
  QString fieldKey;
  QString fieldLabel;
  QString fieldText;
  QString errorText;
  QString cancelLabel;
  QString confirmLabel;
};

// Answers the devices dialogs pushed on the navigator, one scripted answer
// per dialog in order, from the event loop right after the push; a dialog
// without an answer stays open.
class DevicesDialogScript final : public RouteObserver {
 public:
  using Answer = std::function<void(DevicesDialogController&)>;

  explicit DevicesDialogScript(RootNavigator& navigator) : navigator_(&navigator) { navigator.addObserver(this); }
  ~DevicesDialogScript() override {
    if (navigator_) navigator_->removeObserver(this);
  }
  DevicesDialogScript(const DevicesDialogScript&) = delete;
  DevicesDialogScript& operator=(const DevicesDialogScript&) = delete;

  static Answer type(QString text) {
    return [text](DevicesDialogController& dialog) { dialog.confirm(text); };
  }
  static Answer confirm() {
    return [](DevicesDialogController& dialog) { dialog.confirm(); };
  }
  static Answer cancel() {
    return [](DevicesDialogController& dialog) { dialog.cancel(); };
  }
  void answer(Answer next) { answers_.push_back(std::move(next)); }
  void answer(std::initializer_list<Answer> next) {
    for (const Answer& a : next) answers_.push_back(a);
  }

  const std::vector<ShownDevicesDialog>& shown() const { return shown_; }
  std::size_t unanswered() const { return answers_.size(); }
  // The dialog shown now and not yet answered, if any.
  DevicesDialogController* open() const { return open_.data(); }

  void didPush(const NavigatorRoute& route, const NavigatorRoute*) override {
    auto* dialog = qobject_cast<DevicesDialogController*>(route.controller());
    if (!dialog) return;
    shown_.push_back({dialog->kind(), dialog->title(), dialog->body(), dialog->fieldKey(), dialog->fieldLabel(),
                      dialog->fieldText(), dialog->errorText(), dialog->cancelLabel(), dialog->confirmLabel()});
    open_ = dialog;
    if (answers_.empty()) return;
    Answer next = std::move(answers_.front());
    answers_.pop_front();
    QPointer<DevicesDialogController> target(dialog);
    QTimer::singleShot(0, dialog, [target, next] {
      if (target) next(*target);
    });
  }
  void didPop(const NavigatorRoute&, const NavigatorRoute*) override {}
  void didRemove(const NavigatorRoute&, const NavigatorRoute*) override {}

 private:
  QPointer<RootNavigator> navigator_;
  std::deque<Answer> answers_;
  std::vector<ShownDevicesDialog> shown_;
  QPointer<DevicesDialogController> open_;
};

}  // namespace zelvane::testing
