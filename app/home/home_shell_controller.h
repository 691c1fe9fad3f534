// The home shell: the frame of every signed-in session. It shows the seven
// destinations in the adaptive scaffold, builds each destination's page, keeps
// a release-seal coordinator running for the account, tracks the level-2
// check-in prompt, and runs the owner's writes (check-in, silent seal, owner
// changes, vault-key unlock) for the pages. The root builds it once and hands
// it new inputs at every change (`setInputs`); its view binds to it.
//
// Pages of destinations whose screens live elsewhere come from a factory
// table the root fills; a destination without one shows its title.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QVariantList>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

// moc cannot read what the inputs pull in (platform headers); it needs none of it.
#ifndef Q_MOC_RUN
#include "app/home/home_shell_inputs.h"
#endif

namespace zelvane {

class HomeShellCheckIn;
class HomeShellOwnerChanges;
class HomeShellController;
class HomeDashboardScreenController;
class HeartbeatScreenController;
class ShellChromeModel;

inline constexpr int kHomeShellDestinationCount = 7;
inline constexpr int kHomeShellHomeIndex = 0;
inline constexpr int kHomeShellVaultIndex = 1;
inline constexpr int kHomeShellBeneficiariesIndex = 2;
inline constexpr int kHomeShellHeartbeatIndex = 3;
inline constexpr int kHomeShellProfileIndex = 4;
inline constexpr int kHomeShellChannelsIndex = 5;
inline constexpr int kHomeShellSupportIndex = 6;

// One destination as the scaffold shows it.
struct HomeShellDestination {
  QString label;
  QString semanticLabel;  // empty: none
  QString glyph;
  bool secondary = false;
  int parentIndex = -1;  // -1: none
  QString key;           // empty: none
};

// The seven destinations in the language of `texts`; the channels and support
// labels follow `languageCode`.
std::array<HomeShellDestination, kHomeShellDestinationCount> homeShellDestinations(const ZelvaneLocalizations& texts,
                                                                                   const QString& languageCode);

// A page built elsewhere: its view (a component with a `controller` property
// and a `shell` property) and its controller, made once for the shell's life
// with the shell as parent. For Channels and Support the view is the section
// inside the chrome's page.
struct HomeShellPage {
  QUrl view;
  std::function<QObject*(HomeShellController& shell)> controller;
};
using HomeShellPageFactories = std::array<std::optional<HomeShellPage>, kHomeShellDestinationCount>;

class HomeShellController final : public QObject {
  Q_OBJECT
  Q_PROPERTY(int selectedIndex READ selectedIndex NOTIFY changed)
  Q_PROPERTY(QVariantList destinations READ destinations NOTIFY changed)
  Q_PROPERTY(bool rightToLeft READ rightToLeft NOTIFY changed)
  Q_PROPERTY(QObject* chrome READ chromeObject CONSTANT)
  Q_PROPERTY(QObject* dashboard READ dashboardObject NOTIFY changed)
  Q_PROPERTY(QObject* heartbeat READ heartbeatObject NOTIFY changed)
  Q_PROPERTY(bool showLevel2CheckInPrompt READ showLevel2CheckInPrompt NOTIFY changed)
  Q_PROPERTY(QUrl floatingActionView READ floatingActionView NOTIFY changed)

 public:
  HomeShellController(HomeShellInputs inputs, HomeShellPageFactories pages = {}, QObject* parent = nullptr);
  // Disposes: stops the coordinator; work still running finds the shell
  // unmounted and writes nothing.
  ~HomeShellController() override;

  // A rebuild by the root with new inputs.
  void setInputs(HomeShellInputs inputs);

  // The scaffold (dock, rail, sidebar, shortcuts) and the pages' controls.
  Q_INVOKABLE void selectDestination(int index);
  // The chrome's language menus and sign-out controls.
  Q_INVOKABLE void chooseLocale(const QString& tag);
  // Asks first while changes are queued (runHomeShellSignOut).
  Q_INVOKABLE void signOut();
  // The page of a destination from the factory table: its view (empty when
  // the destination shows its title) and its controller.
  Q_INVOKABLE QUrl pageView(int index) const;
  Q_INVOKABLE QObject* pageController(int index);
  Q_INVOKABLE QString destinationTitle(int index) const;
  // The floating action over every page (the root's assistant button): its
  // view (empty: none) and its controller, made once with the shell as parent.
  void setFloatingAction(HomeShellPage action) {
    floatingAction_ = std::move(action);
    emit changed();
  }
  QUrl floatingActionView() const { return floatingAction_ ? floatingAction_->view : QUrl(); }
  Q_INVOKABLE QObject* floatingActionController() {
    if (!floatingActionController_ && floatingAction_ && floatingAction_->controller) {
      floatingActionController_ = floatingAction_->controller(*this);
    }
    return floatingActionController_;
  }

  int selectedIndex() const { return selectedIndex_; }
  QVariantList destinations() const;
  bool rightToLeft() const;
  bool showLevel2CheckInPrompt() const;
  QObject* chromeObject() const;
  QObject* dashboardObject() const;
  QObject* heartbeatObject() const;
  ShellChromeModel& chrome() const { return *chrome_; }
  HomeDashboardScreenController* dashboard() const { return dashboard_; }
  HeartbeatScreenController* heartbeat() const { return heartbeat_; }

  // What the pages get of the shell.
  const std::shared_ptr<HomeShellShared>& shared() const { return shared_; }
  HomeShellCheckIn& checkIn() const { return *checkIn_; }
  HomeShellOwnerChanges& ownerChanges() const { return *ownerChanges_; }
  std::function<bool()> captureAuthentication() const { return shared_->captureAuthentication(); }
  bool isCurrentAuthentication(std::int64_t generation) const { return shared_->isCurrentAuthentication(generation); }
  const std::shared_ptr<Z7ReleaseSealCoordinator>& releaseSealCoordinator() const { return coordinator_; }

  // The coordinator's hooks, public for their tests.
  static QCoro::Task<std::optional<ZelvaneRuntimeSession>> resolveReleaseSealSession(
      std::shared_ptr<HomeShellShared> shared);
  bool showReleaseSealPrompt();

 signals:
  void changed();

 private:
  void rebuild();
  void startReleaseSealCoordinator();
  void stopReleaseSealCoordinator();
  void buildPages();
  void buildDashboard();
  void buildHeartbeat();

  std::shared_ptr<HomeShellShared> shared_;
  HomeShellPageFactories pages_;
  std::array<QPointer<QObject>, kHomeShellDestinationCount> pageControllers_{};
  std::optional<HomeShellPage> floatingAction_;
  QPointer<QObject> floatingActionController_;
  std::shared_ptr<HomeShellCheckIn> checkIn_;
  std::shared_ptr<HomeShellOwnerChanges> ownerChanges_;
  std::shared_ptr<Z7ReleaseSealCoordinator> coordinator_;
  ScheduledCall deferredRefresh_;
  ShellChromeModel* chrome_ = nullptr;
  QPointer<HomeDashboardScreenController> dashboard_;
  QPointer<HeartbeatScreenController> heartbeat_;
  QString dashboardLanguage_;
  int selectedIndex_ = 0;
  // True while a sign-out asks or sends.
  std::shared_ptr<bool> signOutRunning_ = std::make_shared<bool>(false);
};

}  // namespace zelvane
