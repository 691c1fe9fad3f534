/*
 * Describes two pages of the home shell, channels and support, as a view address plus a function
 * that makes the section's controller. That function runs later, when it is given a shell: it
 * takes the API client and session runtime from the root, and the messenger and locale from the
 * shell's inputs. The root is held through a QPointer, since it may be destroyed between
 * describing a page and making its controller.
 */
#include "app/root/routes/settings/channels_support_root_inputs.h"

#include <QPointer>

#include <memory>

#include "app/design/components/zds_snack_bar.h"
#include "app/home/home_shell_inputs.h"
#include "app/root/routes/settings/follow_shell_locale.h"
#include "app/root/zelvane_app_root_state.h"
#include "app/settings/channels/verified_channels_section.h"
#include "app/settings/profile_kit/profile_snack_bar.h"
#include "app/settings/support/support_ticket_section.h"

namespace zelvane {

namespace {

QUrl channelsView() {
  return QUrl(QStringLiteral("qrc:/qt/qml/Zelvane/settings/channels/qml/VerifiedChannelsSection.qml"));
}

QUrl supportView() { return QUrl(QStringLiteral("qrc:/qt/qml/Zelvane/settings/support/qml/SupportTicketSection.qml")); }

// The pointer is read anew for each message, so a destroyed messenger is passed on as null and not
// as a dangling address.
std::function<void(const QString&)> snackOver(QPointer<ZdsSnackBarMessenger> messenger) {
  return [messenger](const QString& message) { showProfileSnackBar(messenger.data(), message); };
}

}  // namespace

HomeShellPage channelsPageOf(ZelvaneAppRootState& root, std::function<bool(const QUrl&)> launchUrl) {
  QPointer<ZelvaneAppRootState> guarded(&root);
  HomeShellPage page;
  page.view = channelsView();
  page.controller = [guarded, launchUrl](HomeShellController& shell) -> QObject* {
    // A null controller is the answer once the root is gone, as there are no services left to
    // build the section on.
    if (!guarded) return nullptr;
    const RootServices& services = guarded->context().services;
    const HomeShellInputs& in = shell.shared()->inputs();
    VerifiedChannelsSectionInputs inputs;
    inputs.apiClient = services.apiClient;
    inputs.sessionRuntime = services.sessionRuntime;
    // The Telegram link goes to the program's URL launcher.
    inputs.openLink = [launchUrl](const QUrl& url) { return launchUrl && launchUrl(url); };
    inputs.showSnack = snackOver(in.messenger);
    inputs.locale = in.locale;
    auto* section = new VerifiedChannelsSection(std::move(inputs), &shell);
    // The inputs carry the locale as it is now; the section is then handed to followShellLocale
    // together with its shell.
    followShellLocale(shell, section);
    return section;
  };
  return page;
}

HomeShellPage supportPageOf(ZelvaneAppRootState& root) {
  QPointer<ZelvaneAppRootState> guarded(&root);
  HomeShellPage page;
  page.view = supportView();
  page.controller = [guarded](HomeShellController& shell) -> QObject* {
    // The same rule as for the channels page: the services are read only while the root lives.
    if (!guarded) return nullptr;
    const RootServices& services = guarded->context().services;
    const HomeShellInputs& in = shell.shared()->inputs();
    SupportTicketSectionInputs inputs;
    inputs.apiClient = services.apiClient;
    inputs.sessionRuntime = services.sessionRuntime;
    inputs.showSnack = snackOver(in.messenger);
    inputs.locale = in.locale;
    auto* section = new SupportTicketSection(std::move(inputs), &shell);
    followShellLocale(shell, section);
    return section;
  };
  return page;
}

}  // namespace zelvane
