// The two pages a fresh installation opens on before any account exists, the
// welcome page and the trust page. The pages hold no state; their presses go
// to the root's callbacks (which page a route shows, the time spent on them
// and the ways out are the root's: RootPreAuthDwell).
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
#include "app/signin/pending_recovery/zelvane_pending_recovery_notice.h"

namespace zelvane {

// What both pages are given. `onPrimary` is the welcome page's "Start" and
// the trust page's "Create my account".
struct ZelvanePreAuthPageInputs {
  ZelvaneLocale locale{ZelvaneLocalizations::italian()};
  std::function<void(const ZelvaneLocale&)> onLocaleChanged;
  std::function<void()> onPrimary;
  std::function<void()> onSignIn;
  std::function<void()> onSkip;
  // The welcome page's notice of a recovery waiting on this installation.
  ZelvanePendingRecoveryInputs pendingRecovery;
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
  Q_PROPERTY(QObject* pendingRecovery READ pendingRecovery CONSTANT)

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
  ZelvanePendingRecoveryNotice* pendingRecovery() const { return pendingRecovery_; }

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
  ZelvanePendingRecoveryNotice* pendingRecovery_;
};

}  // namespace zelvane
