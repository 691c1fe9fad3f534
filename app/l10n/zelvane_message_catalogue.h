// The message catalogue: one table per language, each mapping a message key
// to its text. The tables are JSON files (app/l10n/catalogue/<code>.json)
// compiled into the library's resources and read once, at the first lookup.
#pragma once

#include <array>
#include <string_view>

#include <QHash>
#include <QString>

namespace zelvane {

using ZelvaneMessageTable = QHash<QString, QString>;
// Keyed by bare language code ("zh" for zh-CN, "pt" for pt-BR).
using ZelvaneMessageTables = QHash<QString, ZelvaneMessageTable>;

// The catalogue's languages in catalogue order; Italian is the source language.
inline constexpr std::array<std::string_view, 11> kZelvaneCatalogueLanguages = {"it", "en", "fr", "de", "es", "zh",
                                                                                "ar", "ja", "pt", "ko", "ru"};

// The resource path of a language's file.
QString zelvaneCatalogueResourcePath(std::string_view language);

// One language file: a JSON object of text members. Raises FormatException
// for a text that is not such an object (duplicate keys included).
ZelvaneMessageTable parseZelvaneMessageTable(std::string_view json);

// The 11 tables as the files hold them, before completion. A language whose
// file is missing has no table (its texts then fall back to Italian).
ZelvaneMessageTables loadZelvaneMessageCatalogue();

}  // namespace zelvane
