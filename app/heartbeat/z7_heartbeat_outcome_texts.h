// What the owner reads after a check-in ended in one of the outcome kinds, in
// the app's eleven languages, and the label of the button that restores a
// paused check-in. A language without its own copy reads English.
#pragma once

#include <QString>

#include <string_view>

#include "app/key_authority/heartbeat/z7_heartbeat_outcomes.h"

namespace zelvane {

// UTF-8 text of `kind` in the copy of `languageCode` ("it", "en", "fr", "de",
// "es", "ar", "zh", "ja", "pt", "ko", "ru"; any other code reads "en").
std::string_view z7HeartbeatOutcomeTextUtf8(std::string_view languageCode, Z7HeartbeatOutcomeKind kind);
std::string_view z7HeartbeatRestoreActionLabelUtf8(std::string_view languageCode);

// The same texts for a view; `languageCode` is the active locale's language
// code (`ZelvaneLocale::languageCode()`: "zh-CN" gives "zh", "pt-BR" "pt").
QString z7HeartbeatOutcomeText(const QString& languageCode, Z7HeartbeatOutcomeKind kind);
QString z7HeartbeatRestoreActionLabel(const QString& languageCode);

}  // namespace zelvane
