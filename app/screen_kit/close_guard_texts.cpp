/*
 * Packs four localized strings into a map that QML reads by key, so the keys must match there.
 */
#include "app/screen_kit/close_guard_texts.h"

namespace zelvane {

QVariantMap closeGuardTexts(const ZelvaneLocalizations& texts) {
  return {{QStringLiteral("close"), texts.close()},
          {QStringLiteral("question"), texts.discardTypedTitle()},
          {QStringLiteral("discard"), texts.discardTypedAction()},
          {QStringLiteral("keep"), texts.keepEditingAction()}};
}

}  // namespace zelvane
