/*
 * Loads the per-language JSON files from the application's resources into hash tables. The loader
 * walks the fixed language list, builds each path, reads the file and hands its bytes to the
 * parser, which checks and converts them.
 */
#include "app/l10n/zelvane_message_catalogue.h"

#include <QFile>

#include "app/core/errors.h"
#include "app/core/json.h"

namespace zelvane {

QString zelvaneCatalogueResourcePath(std::string_view language) {
  return QStringLiteral(":/zelvane/l10n/catalogue/") +
         QString::fromLatin1(language.data(), static_cast<qsizetype>(language.size())) + QStringLiteral(".json");
}

ZelvaneMessageTable parseZelvaneMessageTable(std::string_view json) {
  const std::string message = "Invalid message table";
  const Json object = parseJsonObject(json, message);
  ZelvaneMessageTable table;
  table.reserve(static_cast<qsizetype>(object.size()));
  for (const auto& [key, value] : object.items()) {
    // One member that is not a string rejects the whole table rather than dropping that key.
    if (!value.is_string()) throw FormatException(message);
    table.insert(QString::fromStdString(key), QString::fromStdString(value.get<std::string>()));
  }
  return table;
}

ZelvaneMessageTables loadZelvaneMessageCatalogue() {
  ZelvaneMessageTables tables;
  for (const std::string_view language : kZelvaneCatalogueLanguages) {
    QFile file(zelvaneCatalogueResourcePath(language));
    // An unreadable file is skipped, but a malformed one throws out of the loop and no tables are
    // returned.
    if (!file.open(QIODevice::ReadOnly)) continue;
    const QByteArray bytes = file.readAll();
    tables.insert(
        QString::fromLatin1(language.data(), static_cast<qsizetype>(language.size())),
        parseZelvaneMessageTable(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size()))));
  }
  return tables;
}

}  // namespace zelvane
