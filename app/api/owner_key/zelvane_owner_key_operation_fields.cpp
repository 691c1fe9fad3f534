/*
 * Turns raw texts, JSON members and bytes of owner-key answers into checked values. Purpose texts
 * are folded to lower-case kebab form before the lookup, so the lookup sees one spelling.
 * Timestamps pass a digit-shape check and then a calendar parse, and a failure in either gives the
 * same message. The UTF-8 check answers with a boolean instead of throwing.
 */
#include "app/api/owner_key/zelvane_owner_key_operation_fields.h"

#include <QStringDecoder>

#include "app/api/client/zelvane_api_fields.h"
#include "app/core/ascii_text.h"
#include "app/core/errors.h"
#include "app/core/iso8601.h"

namespace zelvane::api {

std::string z7KeyAuthorityLowerKebab(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '_') {
      out.push_back('-');
    } else if (c >= 'A' && c <= 'Z') {
      out.push_back(static_cast<char>(c - 'A' + 'a'));
    } else {
      out.push_back(c);
    }
  }
  return out;
}

ZelvaneZ7OwnerKeyOperationPurpose z7OwnerKeyOperationPurposeFromServerText(std::string_view text) {
  return zelvaneZ7OwnerKeyOperationPurposeFromWireValue(z7KeyAuthorityLowerKebab(text));
}

std::string requiredZ7TerminalTimestampText(const Json& object, std::string_view key) {
  const Json* value = object.is_object() && object.contains(std::string(key)) ? &object.at(std::string(key)) : nullptr;
  // The type test must stand before get_ref, which throws the JSON library's own error on a
  // non-string.
  if (value == nullptr || !value->is_string() || value->get_ref<const std::string&>().empty() ||
      !ascii::hasDigitShape(value->get_ref<const std::string&>(), "####-##-##T##:##:##.######Z")) {
    throw FormatException(fieldMessage(key, "must be a UTC microsecond timestamp."));
  }
  return value->get<std::string>();
}

UtcInstant requiredZ7TerminalTimestamp(const Json& object, std::string_view key) {
  const std::string text = requiredZ7TerminalTimestampText(object, key);
  std::optional<UtcInstant> instant = parseIso8601(text);
  if (!instant) throw FormatException(fieldMessage(key, "must be a UTC microsecond timestamp."));
  return *instant;
}

bool isStrictUtf8(ByteView bytes) {
  QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
  // Storing the result in a QString runs the lazy decoding, so hasError has an outcome to report.
  // Stateless makes a sequence cut off at the end an error too.
  const QString decoded = decoder.decode(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
  return !decoder.hasError();
}

}  // namespace zelvane::api
