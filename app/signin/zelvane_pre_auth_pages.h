// The two pages a fresh installation opens on before any account exists, the
// welcome page and the trust page, and what the root does around them: which
// page a route shows, the measurement of the time spent on them, and the end
// of the pages by a choice (sign in or create an account). The pages hold no
// state; their presses go to the root's callbacks.
#pragma once

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QVariantList>

#include <functional>
#include <optional>
#include <string>

#include "app/core/utc_instant.h"
#include "app/l10n/zelvane_locale.h"
#include "app/l10n/zelvane_localizations.h"

namespace zelvane {

class Clock;
class ZelvanePreAuthPreferenceStore;

// What both pages are given. `onPrimary` is the welcome page's "Start" and
// the trust page's "Create my account".
struct ZelvanePreAuthPageInputs {
  ZelvaneLocale locale{ZelvaneLocalizations::italian()};
  std::function<void(const ZelvaneLocale&)> onLocaleChanged;
  std::function<void()> onPrimary;
  std::function<void()> onSignIn;
  std::function<void()> onSkip;
};

// The texts and presses of one page (ZelvaneWelcomePage.qml, ZelvaneTrustPage.qml).
class ZelvanePreAuthPage : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString localeTag READ localeTag NOTIFY changed)
  Q_PROPERTY(bool rightToLeft READ rightToLeft NOTIFY changed)
  Q_PROPERTY(QString skipLabel READ skipLabel NOTIFY changed)
  Q_PROPERTY(QString title READ title NOTIFY changed)
  Q_PROPERTY(QString body READ body NOTIFY changed)
  Q_PROPERTY(QString primaryLabel READ primaryLabel NOTIFY changed)
  Q_PROPERTY(QString signInLabel READ signInLabel NOTIFY changed)
  // The trust page's rows: maps of glyph, title and text (empty on the welcome page).
  Q_PROPERTY(QVariantList trustSignals READ trustSignals NOTIFY changed)

 public:
  enum class Kind { welcome, trust };

  ZelvanePreAuthPage(Kind kind, ZelvanePreAuthPageInputs inputs, QObject* parent = nullptr);

  Kind kind() const { return kind_; }
  QString localeTag() const;
  bool rightToLeft() const;
  QString skipLabel() const { return texts_.skipLabel(); }
  QString title() const;
  QString body() const;
  QString primaryLabel() const;
  QString signInLabel() const;
  QVariantList trustSignals() const;

  Q_INVOKABLE void primary();
  Q_INVOKABLE void signIn();
  Q_INVOKABLE void skip();
  // The language menu's choice, handed to the root.
  Q_INVOKABLE void changeLocale(const QString& tag);
  // The root's active locale changed.
  void setLocale(const ZelvaneLocale& locale);

 signals:
  void changed();

 private:
  Kind kind_;
  ZelvanePreAuthPageInputs inputs_;
  ZelvaneLocalizations texts_;
};

// What a pre-auth route ("/", "/register", "/register/trust") shows while no
// device-bound session is live, the vault-unlock gate is not set and hosted
// sign-in is required; `none` for other routes and states.
enum class ZelvanePreAuthView { none, progress, welcome, trust, signIn };

struct ZelvanePreAuthRouteState {
  bool deviceSessionLive = false;
  bool vaultUnlockGateSet = false;
  bool hostedSignInRequired = true;
  bool seenLoaded = false;
  bool seen = false;
};

ZelvanePreAuthView zelvanePreAuthViewFor(std::string_view routePath, const ZelvanePreAuthRouteState& state);

// The root's side of the pages: the seen flag as loaded, the running dwell
// measurement, and the two ways out. Failures of the store are ignored here,
// as the pages only ever lose a record by them. UI thread only.
class ZelvanePreAuthFlow {
 public:
  using ReplaceStack = std::function<void(const std::string& route)>;

  // Both must outlive this object.
  ZelvanePreAuthFlow(ZelvanePreAuthPreferenceStore& store, const Clock& clock);

  // Reads the flag; a failure loads it as false.
  QCoro::Task<void> loadSeenPrequel();
  bool seenLoaded() const { return seenLoaded_; }
  bool seen() const { return seen_; }

  // A page was shown for `routeName`: the start is taken when no measurement
  // runs; the entry route when none is held, and a held "/" gives way to a
  // later route other than "/".
  void pageShown(const std::string& routeName);
  std::optional<UtcInstant> measuredStart() const { return start_; }
  std::optional<std::string> measuredEntryRoute() const { return entryRoute_; }

  // "I already have an account" on either page: records the dwell as
  // "login", marks the pages seen, then replaces the whole stack with "/login".
  QCoro::Task<void> completeToLogin(ReplaceStack replaceStack);
  // "Skip" on either page and "Create my account": the same with "register" and "/register".
  QCoro::Task<void> completeToRegister(ReplaceStack replaceStack);

 private:
  QCoro::Task<void> complete(std::string outcome, std::string route, ReplaceStack replaceStack);
  QCoro::Task<void> recordDwell(std::string outcome);
  QCoro::Task<void> markSeen();

  ZelvanePreAuthPreferenceStore& store_;
  const Clock& clock_;
  bool seenLoaded_ = false;
  bool seen_ = false;
  std::optional<UtcInstant> start_;
  std::optional<std::string> entryRoute_;
};

}  // namespace zelvane
