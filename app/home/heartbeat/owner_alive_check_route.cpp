/*
 * Turns an alive-check link into a trigger id and a generation, or throws FormatException. The
 * path is judged before the generation, so a link wrong in both reports the path.
 */
#include "app/home/heartbeat/owner_alive_check_route.h"

#include <limits>

#include <QStringList>
#include <QUrl>
#include <QUrlQuery>

#include "app/core/errors.h"

namespace zelvane {

std::optional<std::int64_t> parseOwnerAliveCheckGeneration(const QString& text) {
  // Digits only, the first not zero, at most the 19 digits of 2^63 - 1.
  if (text.isEmpty() || text.size() > 19 || text.front() == u'0') return std::nullopt;
  // Nineteen digits give at most 9999999999999999999, which fits in 64 unsigned bits, so the loop
  // cannot wrap and one range check after it is enough.
  std::uint64_t value = 0;
  for (const QChar c : text) {
    if (c < u'0' || c > u'9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c.unicode() - u'0');
  }
  if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
  return static_cast<std::int64_t>(value);
}

OwnerAliveCheckRoute ownerAliveCheckRouteFromName(const std::optional<QString>& routeName) {
  const QString name = routeName.value_or(QString());
  const QUrl url(name, QUrl::StrictMode);
  const bool parsed = url.isValid();
  // The path is still encoded when it is split, so "a%2Fb" stays one segment and becomes "a/b"
  // only in the returned trigger id.
  const QString path = parsed ? url.path(QUrl::FullyEncoded) : name;
  const QStringList segments = path.split(u'/', Qt::SkipEmptyParts);
  if (segments.size() != 2 || segments.front() != QStringLiteral("alive-check")) {
    throw FormatException(kOwnerAliveCheckRouteInvalid);
  }
  const QString generationText =
      parsed ? QUrlQuery(url).queryItemValue(QStringLiteral("generation"), QUrl::FullyDecoded) : QString();
  const std::optional<std::int64_t> generation = parseOwnerAliveCheckGeneration(generationText);
  if (!generation) throw FormatException(kOwnerAliveCheckRouteGenerationInvalid);
  return OwnerAliveCheckRoute{QUrl::fromPercentEncoding(segments.at(1).toUtf8()).toStdString(), *generation};
}

}  // namespace zelvane
