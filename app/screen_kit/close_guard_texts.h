// The texts of a sheet's or dialog's close guard (ZdsCloseGuard.qml): the
// close control's label ("close") and the question asked before typed input
// is lost ("question", "discard", "keep").
#pragma once

#include <QVariantMap>

#include "app/l10n/zelvane_localizations.h"

namespace zelvane {

QVariantMap closeGuardTexts(const ZelvaneLocalizations& texts);

}  // namespace zelvane
