/*
 * Turns the controller's view and the chosen language into two maps that the panel binds, one of
 * texts and one of layout values. A new view or language replaces the stored one and then rebuilds
 * both maps, which are announced together by one signal. The question field's text stays outside
 * the maps and has its own signal, so typing does not rebuild the panel.
 */
#include "app/assistant/panel/account_assistant_panel_model.h"

#include "app/assistant/panel/account_assistant_panel_rules.h"

namespace zelvane {
namespace {

// Passes the size along because a string_view need not end in a null byte.
QString qs(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

}  // namespace

AccountAssistantPanelModel::AccountAssistantPanelModel(const QString& languageCode, QObject* parent)
    : QObject(parent),
      copy_(AccountAssistantCopy::fromLanguage(languageCode.toStdString())),
      view_(idleAccountAssistantView()) {
  // Fills both maps before anyone can read them. The signal this emits reaches nobody, since
  // nothing can be connected yet.
  rebuild();
}

void AccountAssistantPanelModel::show(const AccountAssistantView& view, bool hasController) {
  view_ = view;
  hasController_ = hasController;
  // Runs after view_ is replaced, as the new view decides, and before the rebuild, so listeners of
  // changed() already find the question emptied.
  if (accountAssistantPanelClearsQuestion(view_)) setQuestion(QString());
  rebuild();
}

void AccountAssistantPanelModel::setLanguage(const QString& languageCode) {
  const AccountAssistantCopy copy = AccountAssistantCopy::fromLanguage(languageCode.toStdString());
  // Compares the tables' languages and not the codes: going from "fr" to "fr-CA" keeps the table
  // and emits nothing.
  if (copy.language() == copy_.language()) return;
  copy_ = copy;
  rebuild();
}

void AccountAssistantPanelModel::setQuestion(const QString& question) {
  // Counts UTF-16 units, as QString does, so a character outside the basic plane uses two of the
  // 600.
  const QString bounded = question.left(kAccountAssistantQuestionMaxLength);
  // Compared after the cut, so typing past the limit emits nothing, and a two-way binding that
  // writes the value back comes to rest.
  if (bounded == question_) return;
  question_ = bounded;
  emit questionChanged();
}

bool AccountAssistantPanelModel::rightToLeft() const { return copy_.language() == "ar"; }

int AccountAssistantPanelModel::questionMaxLength() const { return kAccountAssistantQuestionMaxLength; }

void AccountAssistantPanelModel::rebuild() {
  QVariantMap texts;
  for (const std::string_view key : AccountAssistantCopy::keys()) texts.insert(qs(key), qs(copy_.text(key)));
  texts_ = texts;

  const AccountAssistantPanelLayout l = accountAssistantPanelLayout(view_, hasController_, copy_);
  // The input status key is empty without an active conversation, and its entry is then an empty
  // string instead of a lookup.
  layout_ = QVariantMap{
      {"active", l.active},
      {"showCountdown", l.showCountdown},
      {"countdown", QString::fromStdString(l.countdown)},
      {"showNearEnd", l.showNearEnd},
      {"showExisting", l.showExisting},
      {"inputStatus", l.inputStatusKey.empty() ? QString() : qs(copy_.text(l.inputStatusKey))},
      {"textEnabled", l.textEnabled},
      {"resumeVoiceEnabled", l.resumeVoiceEnabled},
      {"showMute", l.showMute},
      {"muteEnabled", l.muteEnabled},
      {"muteTooltip", qs(copy_.text(l.muteTooltipKey))},
      {"muteGlyph", QString::fromStdString(l.muteGlyph)},
      {"stopEnabled", l.stopEnabled},
      {"startTextEnabled", l.startTextEnabled},
      {"startVoiceEnabled", l.startVoiceEnabled},
      {"showQuestion", l.showQuestion},
      {"questionEnabled", l.questionEnabled},
      {"sendEnabled", l.sendEnabled},
      {"showProgress", l.showProgress},
      {"showFailure", l.showFailure},
      {"failureText", QString::fromStdString(l.failureText)},
      {"showSentQuestion", l.showSentQuestion},
      {"sentQuestion", QString::fromStdString(view_.question)},
      {"showAnswer", l.showAnswer},
      {"answer", QString::fromStdString(view_.answer)},
      {"showUserCaption", l.showUserCaption},
      {"userCaption", QString::fromStdString(view_.userCaption)},
      {"showAssistantCaption", l.showAssistantCaption},
      {"assistantCaption", QString::fromStdString(view_.assistantCaption)},
  };
  // Emitted last, so a listener never sees new texts beside an old layout.
  emit changed();
}

}  // namespace zelvane
