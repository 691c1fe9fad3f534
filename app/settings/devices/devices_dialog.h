// The three dialogs of the devices screen, one controller and one view
// (DevicesDialog.qml): rename (one field pre-filled with the name, Cancel
// and Save: the field's text or none), revoke (the body, Cancel and Revoke:
// true or false) and the vault password (the body, one obscured field with
// the last refusal under it, Cancel and "Verify password": the typed text,
// empty when nothing was typed, or none). The dialog's route is finished
// with the answer; an invalid value stands for none.
#pragma once

#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariant>

#include <memory>

#include "app/screen_kit/root_navigator.h"

namespace zelvane {

inline constexpr char kDevicesDialogRoute[] = "devices-dialog";

enum class DevicesDialogKind { rename, revoke, password };

struct DevicesDialogTexts {
  QString title;
  QString body;        // empty: none
  QString fieldLabel;  // rename and password
  QString fieldText;   // rename: the current name
  QString errorText;   // password: the last refusal, empty: none
  QString cancelLabel;
  QString confirmLabel;
  bool rightToLeft = false;
};

class DevicesDialogController final : public QObject {
  Q_OBJECT
  Q_PROPERTY(int kind READ kindValue CONSTANT)
  Q_PROPERTY(QString title READ title CONSTANT)
  Q_PROPERTY(QString body READ body CONSTANT)
  Q_PROPERTY(bool hasField READ hasField CONSTANT)
  Q_PROPERTY(bool obscured READ obscured CONSTANT)
  Q_PROPERTY(QString fieldKey READ fieldKey CONSTANT)
  Q_PROPERTY(QString fieldLabel READ fieldLabel CONSTANT)
  Q_PROPERTY(QString fieldText READ fieldText CONSTANT)
  Q_PROPERTY(QString errorText READ errorText CONSTANT)
  Q_PROPERTY(QString cancelLabel READ cancelLabel CONSTANT)
  Q_PROPERTY(QString confirmLabel READ confirmLabel CONSTANT)
  Q_PROPERTY(bool destructive READ destructive CONSTANT)
  Q_PROPERTY(bool rightToLeft READ rightToLeft CONSTANT)

 public:
  DevicesDialogController(DevicesDialogKind kind, DevicesDialogTexts texts, QObject* parent = nullptr);

  DevicesDialogKind kind() const { return kind_; }
  int kindValue() const { return static_cast<int>(kind_); }
  QString title() const { return texts_.title; }
  QString body() const { return texts_.body; }
  bool hasField() const { return kind_ != DevicesDialogKind::revoke; }
  bool obscured() const { return kind_ == DevicesDialogKind::password; }
  // The field's object name: "device-rename-field" or "device-revoke-password-fallback-field".
  QString fieldKey() const;
  QString fieldLabel() const { return texts_.fieldLabel; }
  QString fieldText() const { return texts_.fieldText; }
  QString errorText() const { return texts_.errorText; }
  QString cancelLabel() const { return texts_.cancelLabel; }
  QString confirmLabel() const { return texts_.confirmLabel; }
  bool destructive() const { return kind_ == DevicesDialogKind::revoke; }
  bool rightToLeft() const { return texts_.rightToLeft; }

  void setRoute(std::weak_ptr<NavigatorRoute> route) { route_ = std::move(route); }
  // Save, Revoke or "Verify password" with the field's text; once only.
  Q_INVOKABLE void confirm(const QString& fieldText = QString());
  // Cancel (or Escape); once only.
  Q_INVOKABLE void cancel();
  bool answered() const { return answered_; }

  static QUrl view();

 private:
  void finish(const QVariant& answer);

  DevicesDialogKind kind_;
  DevicesDialogTexts texts_;
  std::weak_ptr<NavigatorRoute> route_;
  bool answered_ = false;
};

}  // namespace zelvane
