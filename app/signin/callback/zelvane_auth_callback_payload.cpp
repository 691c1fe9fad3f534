/*
 * Turns the text of a callback route into typed values by plain string work, keeping nothing
 * between calls. A route is cut into query and fragment, each is split into name and value pairs
 * that are percent-decoded, and the pairs are laid into one map from which the payload fields are
 * picked. The platform lookup reads the query's pair list directly, because a map would hide a
 * repeated name. Text that does not decode gives an empty optional instead of an exception, and
 * for a fragment an error text that travels like any other parameter. The clock matters only for a
 * relative expiry.
 */
#include "app/signin/callback/zelvane_auth_callback_payload.h"

#include <QStringList>

#include <vector>

#include "app/core/clock.h"
#include "app/platform/utf8_text.h"

namespace zelvane {
namespace {

// Counts whole code points, so the result can hold up to 400 UTF-16 units.
constexpr qsizetype kShownErrorTextLimit = 200;

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One query component: "+" is a blank, "%XX" a byte; the bytes must be UTF-8.
std::optional<QString> decodeComponent(const QString& component) {
  // Works on bytes because one escape is one byte while a character may need several: "%C3%A8"
  // becomes a single letter only once both bytes are there.
  const QByteArray raw = component.toUtf8();
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(raw.size()));
  for (qsizetype i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if (c == '+') {
      bytes.push_back(' ');
    } else if (c == '%') {
      // Both digits must exist: "%4" has size 2, and 0 + 2 >= 2 refuses it, while "%41" passes and
      // gives 4 * 16 + 1 = 65, "A".
      if (i + 2 >= raw.size()) return std::nullopt;
      const int high = hexValue(raw[i + 1]);
      const int low = hexValue(raw[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      bytes.push_back(static_cast<char>(high * 16 + low));
      i += 2;
    } else {
      bytes.push_back(c);
    }
  }
  // "%FF" is a valid escape but not UTF-8; without this check the conversion below would quietly
  // put in replacement characters.
  if (!isUtf8Text(bytes)) return std::nullopt;
  return QString::fromStdString(bytes);
}

using ParameterList = std::vector<std::pair<QString, QString>>;

// A query string split at "&" and at each part's first "="; none when a part does not decode.
std::optional<ParameterList> splitQuery(const QString& query) {
  ParameterList parameters;
  // Splitting comes before decoding, so an escaped "%26" or "%3D" stays part of its value. Empty
  // parts are skipped, and an empty query gives an empty list, not none.
  for (const QString& part : query.split(QLatin1Char('&'), Qt::SkipEmptyParts)) {
    const qsizetype equals = part.indexOf(QLatin1Char('='));
    const std::optional<QString> name = decodeComponent(equals < 0 ? part : part.left(equals));
    // A part without "=" is a name with an empty value. Only the first "=" separates, so "t=ab=="
    // keeps "ab==".
    const std::optional<QString> value = decodeComponent(equals < 0 ? QString() : part.mid(equals + 1));
    if (!name || !value) return std::nullopt;
    parameters.emplace_back(*name, *value);
  }
  return parameters;
}

struct RouteParts {
  QString query;
  bool hasFragment = false;
  QString fragment;
};

RouteParts splitRoute(std::string_view routeName) {
  QString route = QString::fromUtf8(routeName.data(), static_cast<qsizetype>(routeName.size()));
  if (route.isEmpty()) route = QStringLiteral("/auth/callback");
  RouteParts parts;
  // The fragment goes first, so a "?" behind "#" belongs to it: "/x?a=1#b?c=2" gives query "a=1"
  // and fragment "b?c=2".
  const qsizetype hash = route.indexOf(QLatin1Char('#'));
  if (hash >= 0) {
    parts.hasFragment = true;
    parts.fragment = route.mid(hash + 1);
    route = route.left(hash);
  }
  const qsizetype question = route.indexOf(QLatin1Char('?'));
  if (question >= 0) parts.query = route.mid(question + 1);
  return parts;
}

// None means the name is absent; a blank value comes back as an empty string, which callers must
// tell apart themselves.
std::optional<QString> trimmedParameter(const ZelvaneCallbackParameters& parameters, const char* name) {
  const auto it = parameters.find(QString::fromLatin1(name));
  if (it == parameters.end()) return std::nullopt;
  return it->second.trimmed();
}

// Whole seconds, with an optional sign.
std::optional<std::int64_t> wholeSeconds(const std::optional<QString>& text) {
  if (!text || text->isEmpty()) return std::nullopt;
  bool ok = false;
  // Base 10 is fixed, so "0x10" fails; a number beyond 64 bits also clears ok and counts as no
  // value.
  const qlonglong value = text->toLongLong(&ok, 10);
  if (!ok) return std::nullopt;
  return static_cast<std::int64_t>(value);
}

}  // namespace

std::optional<ZelvaneCallbackParameters> zelvaneCallbackFragmentParameters(const QString& fragment) {
  QString text = fragment.trimmed();
  while (text.startsWith(QLatin1Char('#'))) text.remove(0, 1);
  if (text.isEmpty()) return std::nullopt;
  const qsizetype question = text.indexOf(QLatin1Char('?'));
  if (question >= 0) text = text.mid(question + 1);
  if (!text.contains(QLatin1Char('='))) return std::nullopt;
  const std::optional<ParameterList> split = splitQuery(text);
  if (!split) {
    // The caller lays this over the query's parameters, so it replaces only an "error_description"
    // found there.
    return ZelvaneCallbackParameters{
        {QStringLiteral("error_description"), QString::fromLatin1(kZelvaneInvalidCallbackLink.data())}};
  }
  ZelvaneCallbackParameters parameters;
  for (const auto& [name, value] : *split) parameters[name] = value;
  return parameters;
}

std::optional<QString> zelvaneFirstPresent(const ZelvaneCallbackParameters& parameters) {
  // A blank description does not hide the code: " " with error "denied" gives "denied".
  for (const char* name : {"error_description", "error"}) {
    const std::optional<QString> value = trimmedParameter(parameters, name);
    if (value && !value->isEmpty()) return value;
  }
  return std::nullopt;
}

ZelvaneAuthCallbackPayload ZelvaneAuthCallbackPayload::fromRouteName(std::string_view routeName, const Clock& clock) {
  const RouteParts parts = splitRoute(routeName);
  ZelvaneCallbackParameters parameters;
  if (const std::optional<ParameterList> query = splitQuery(parts.query)) {
    for (const auto& [name, value] : *query) parameters[name] = value;
  }
  if (parts.hasFragment) {
    if (const std::optional<ZelvaneCallbackParameters> fragment = zelvaneCallbackFragmentParameters(parts.fragment)) {
      for (const auto& [name, value] : *fragment) parameters[name] = value;
    }
  }
  ZelvaneAuthCallbackPayload payload;
  payload.accessToken = trimmedParameter(parameters, "access_token");
  payload.refreshToken = trimmedParameter(parameters, "refresh_token");
  payload.tokenType = trimmedParameter(parameters, "token_type");
  // The absolute time wins; one that is missing or not a number falls through to "expires_in",
  // where 3600 means an hour from now.
  if (const std::optional<std::int64_t> at = wholeSeconds(trimmedParameter(parameters, "expires_at"))) {
    payload.expiresAt = UtcInstant::fromSeconds(*at);
  } else if (const std::optional<std::int64_t> in = wholeSeconds(trimmedParameter(parameters, "expires_in"))) {
    payload.expiresAt = clock.now() + std::chrono::seconds(*in);
  }
  if (const std::optional<QString> type = trimmedParameter(parameters, "type")) payload.callbackType = type->toLower();
  payload.errorText = zelvaneFirstPresent(parameters);
  payload.level2 = trimmedParameter(parameters, "z7_level2") == QStringLiteral("1");
  return payload;
}

std::optional<ZelvaneAuthPlatformContext> zelvaneCallbackPlatform(std::string_view routeName) {
  const std::optional<ParameterList> query = splitQuery(splitRoute(routeName).query);
  if (!query) return std::nullopt;
  std::optional<QString> value;
  int count = 0;
  for (const auto& [name, each] : *query) {
    if (name == QStringLiteral("platform")) {
      ++count;
      value = each;
    }
  }
  // Two equal values are refused as well. A count of 1 also guarantees that value is set for the
  // dereference below.
  if (count != 1) return std::nullopt;
  return zelvaneAuthPlatformContextFromWireValue(value->toStdString());
}

QString zelvaneShownCallbackErrorText(const QString& text) {
  QString shown;
  qsizetype characters = 0;
  for (qsizetype i = 0; i < text.size() && characters < kShownErrorTextLimit;) {
    // A surrogate pair is taken as one character, so the limit cannot cut it in half.
    const bool pair = text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate();
    const char32_t codePoint = pair ? QChar::surrogateToUcs4(text[i], text[i + 1]) : text[i].unicode();
    const qsizetype width = pair ? 2 : 1;
    // Dropped control characters do not count towards the limit, but the index still moves past
    // them.
    if (QChar::category(codePoint) != QChar::Other_Control) {
      shown.append(text.mid(i, width));
      ++characters;
    }
    i += width;
  }
  return shown;
}

}  // namespace zelvane
