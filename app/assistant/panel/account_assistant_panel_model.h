// What the assistant panel view binds: the texts of the current language,
// the layout of the controller's view (rows, enabled buttons, countdown,
// failure text, the owner's question as sent with its answer, captions) and
// the question field's text, which the panel keeps and empties when no
// conversation runs any more. The floating button hands it each new view of
// its controller.
#pragma once

#include <QObject>
#include <QString>
#include <QVariantMap>

#include "app/assistant/account_assistant_controller.h"
#include "app/assistant/panel/account_assistant_copy.h"

namespace zelvane {

class AccountAssistantPanelModel final : public QObject {
  Q_OBJECT
  Q_PROPERTY(QVariantMap texts READ texts NOTIFY changed)
  Q_PROPERTY(QVariantMap layout READ layout NOTIFY changed)
  Q_PROPERTY(QString question READ question WRITE setQuestion NOTIFY questionChanged)
  Q_PROPERTY(bool rightToLeft READ rightToLeft NOTIFY changed)
  Q_PROPERTY(int questionMaxLength READ questionMaxLength CONSTANT)

 public:
  explicit AccountAssistantPanelModel(const QString& languageCode, QObject* parent = nullptr);

  // A new view of the controller (`hasController` false: the idle view
  // without one). Empties the question when nothing runs or is active.
  void show(const AccountAssistantView& view, bool hasController);
  void setLanguage(const QString& languageCode);

  QVariantMap texts() const { return texts_; }
  QVariantMap layout() const { return layout_; }
  QString question() const { return question_; }
  void setQuestion(const QString& question);
  bool rightToLeft() const;
  int questionMaxLength() const;
  const AccountAssistantView& view() const { return view_; }
  const AccountAssistantCopy& copy() const { return copy_; }

 signals:
  void changed();
  void questionChanged();

 private:
  void rebuild();

  AccountAssistantCopy copy_;
  AccountAssistantView view_;
  bool hasController_ = false;
  QVariantMap texts_;
  QVariantMap layout_;
  QString question_;
};

}  // namespace zelvane
