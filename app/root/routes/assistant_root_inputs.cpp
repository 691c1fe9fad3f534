/*
 * Builds the floating action as a page: a view address plus a factory that the shell calls with
 * itself to get the button's controller. The root is held weakly in between, and its services are
 * looked up again when the factory runs. From then on the shell's change signal carries the
 * current locale tag to the button.
 */
#include "app/root/routes/assistant_root_inputs.h"

#include <QPointer>

#include "app/assistant/panel/zelvane_account_assistant_fab.h"
#include "app/root/zelvane_app_root_state.h"

namespace zelvane {

namespace {

QUrl assistantButtonView() {
  return QUrl(QStringLiteral("qrc:/qt/qml/Zelvane/assistant/panel/qml/ZelvaneAccountAssistantFab.qml"));
}

QString languageTagOf(const HomeShellController& shell) { return shell.shared()->inputs().locale.tagForm(); }

}  // namespace

std::optional<HomeShellPage> assistantFloatingActionOf(ZelvaneAppRootState& root) {
  const RootServices& services = root.context().services;
  if (services.assistantGateway == nullptr || !services.assistantControllers) return std::nullopt;
  QPointer<ZelvaneAppRootState> guarded(&root);
  HomeShellPage page;
  page.view = assistantButtonView();
  page.controller = [guarded](HomeShellController& shell) -> QObject* {
    if (!guarded) return nullptr;
    const RootServices& in = guarded->context().services;
    auto* button =
        new ZelvaneAccountAssistantFab(*in.assistantGateway, in.assistantControllers, languageTagOf(shell), &shell);
    QPointer<HomeShellController> guardedShell(&shell);
    // The button is the connection's context object, so its destruction ends the connection and
    // the captured raw pointer is not used afterwards.
    QObject::connect(&shell, &HomeShellController::changed, button, [button, guardedShell] {
      if (guardedShell) button->setLanguageTag(languageTagOf(*guardedShell));
    });
    return button;
  };
  return page;
}

}  // namespace zelvane
