// What the adaptive scaffold is given about its destinations and the account.
#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QQmlComponent>
#include <QString>

namespace zelvane {

// One destination of the scaffold. `parentIndex` (-1 for none) is the dock
// slot highlighted while this secondary destination is current.
class ZdsDestination : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString label READ label WRITE setLabel NOTIFY changed)
  Q_PROPERTY(QString glyph READ glyph WRITE setGlyph NOTIFY changed)
  Q_PROPERTY(bool secondary READ secondary WRITE setSecondary NOTIFY changed)
  Q_PROPERTY(int parentIndex READ parentIndex WRITE setParentIndex NOTIFY changed)
  Q_PROPERTY(QString semanticsIdentifier READ semanticsIdentifier WRITE setSemanticsIdentifier NOTIFY changed)
  Q_PROPERTY(QString semanticLabel READ semanticLabel WRITE setSemanticLabel NOTIFY changed)
  Q_PROPERTY(QString semanticsLabel READ semanticsLabel NOTIFY changed)

 public:
  using QObject::QObject;
  QString label() const { return label_; }
  void setLabel(const QString& label);
  QString glyph() const { return glyph_; }
  void setGlyph(const QString& glyph);
  bool secondary() const { return secondary_; }
  void setSecondary(bool secondary);
  int parentIndex() const { return parentIndex_; }
  void setParentIndex(int index);
  QString semanticsIdentifier() const { return semanticsIdentifier_; }
  void setSemanticsIdentifier(const QString& identifier);
  QString semanticLabel() const { return semanticLabel_; }
  void setSemanticLabel(const QString& label);
  // The spoken label when there is one, else the label.
  QString semanticsLabel() const { return semanticLabel_.isEmpty() ? label_ : semanticLabel_; }

 signals:
  void changed();

 private:
  QString label_;
  QString glyph_;
  bool secondary_ = false;
  int parentIndex_ = -1;
  QString semanticsIdentifier_;
  QString semanticLabel_;
};

// The signed-in account as the shells show it; `tap()` is what its controls
// do when tapped.
class ZdsAccountSummary : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString displayName READ displayName WRITE setDisplayName NOTIFY changed)
  Q_PROPERTY(QQmlComponent* statusBadge READ statusBadge WRITE setStatusBadge NOTIFY changed)
  Q_PROPERTY(QString semanticLabel READ semanticLabel WRITE setSemanticLabel NOTIFY changed)

 public:
  using QObject::QObject;
  QString displayName() const { return displayName_; }
  void setDisplayName(const QString& name);
  QQmlComponent* statusBadge() const { return statusBadge_; }
  void setStatusBadge(QQmlComponent* badge);
  QString semanticLabel() const { return semanticLabel_; }
  void setSemanticLabel(const QString& label);

 signals:
  void changed();
  void tap();

 private:
  QString displayName_;
  QQmlComponent* statusBadge_ = nullptr;
  QString semanticLabel_;
};

}  // namespace zelvane
