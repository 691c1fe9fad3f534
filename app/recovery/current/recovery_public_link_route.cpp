// Reads a recovery e-mail link's route name with Qt's URL parser: the path
// names the trigger and the action, the query carries the credential.
#include "app/recovery/current/recovery_public_link_route.h"

#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUrlQuery>

#include "app/core/canonical_encoding.h"
#include "app/core/errors.h"

namespace zelvane {
namespace {

constexpr char kRouteInvalid[] = "Recovery link route is invalid.";
constexpr char kCredentialRequired[] = "Recovery link credential is required.";

bool isContinueOrClaimStart(const QStringList& segments) {
  if (segments.isEmpty() || segments.front() != QLatin1String("recovery-requests")) return false;
  if (segments.size() == 3) return segments[2] == QLatin1String("continue");
  return segments.size() == 4 && segments[2] == QLatin1String("claim") && segments[3] == QLatin1String("start");
}

// The trimmed value of the query parameter, absent when missing or empty. A
// parameter given twice names no single credential and is refused.
std::optional<std::string> credential(const QUrlQuery& query, const QString& name) {
  const QStringList values = query.allQueryItemValues(name, QUrl::FullyDecoded);
  if (values.isEmpty()) return std::nullopt;
  if (values.size() > 1) throw FormatException(kCredentialRequired);
  const QString value = values.front().trimmed();
  if (value.isEmpty()) return std::nullopt;
  return value.toStdString();
}

}  // namespace

RecoveryPublicLinkRoute RecoveryPublicLinkRoute::fromRouteName(std::optional<std::string_view> routeName) {
  const std::string_view name = routeName.value_or(std::string_view());
  const QString text = QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
  const QUrl url(text, QUrl::StrictMode);
  const bool parsed = url.isValid();
  // The encoded path: a percent-encoded trigger never passes as a UUID.
  const QString path = parsed ? url.path(QUrl::FullyEncoded) : text;
  const QStringList segments = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
  if (!isContinueOrClaimStart(segments)) throw FormatException(kRouteInvalid);

  // The trigger goes into a request path and into the journal's lookup, so
  // it must be a canonical id here already.
  RecoveryPublicLinkRoute route;
  route.triggerId = segments[1].toStdString();
  try {
    requireCanonicalZelvaneUuid(route.triggerId, "triggerId");
  } catch (const FormatException&) {
    throw FormatException(kRouteInvalid);
  }

  if (parsed) {
    const QUrlQuery query(url);
    route.token = credential(query, QStringLiteral("token"));
    route.handle = credential(query, QStringLiteral("handle"));
  }
  if (route.token.has_value() == route.handle.has_value()) throw FormatException(kCredentialRequired);
  return route;
}

}  // namespace zelvane
