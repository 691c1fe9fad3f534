/*
 * Reduces a return link to the one error text worth showing. The route is cut at its first "#",
 * the query before it and the fragment after it go through the same splitter, and both fill one
 * map, the fragment last. A query that does not decode is dropped, while such a fragment turns
 * into a fixed error text.
 */
#include "app/recovery/kyc_return/kyc_callback_payload.h"

#include <QStringList>

#include <string>
#include <utility>
#include <vector>

#include "app/core/canonical_encoding.h"
#include "app/core/errors.h"

namespace zelvane {
namespace {

using ParameterList = std::vector<std::pair<QString, QString>>;

// One component of a query: "+" is a blank; the percent-escapes and the
// UTF-8 check are the canonical decoder's. None when it does not decode.
std::optional<QString> decodeComponent(const QString& component) {
  std::string text = component.toStdString();
  std::string spaced;
  spaced.reserve(text.size());
  for (const char c : text) {
    if (c == '+') {
      // Done before decoding, so that an escaped plus survives: "a+b%2Bc" becomes "a%20b%2Bc" and
      // then "a b+c".
      spaced += "%20";
    } else {
      spaced.push_back(c);
    }
  }
  try {
    return QString::fromStdString(decodeQueryComponent(spaced));
  } catch (const FormatException&) {
    return std::nullopt;
  }
}

// A query split at "&" and at each part's first "="; none when a part does not decode.
std::optional<ParameterList> splitQuery(const QString& query) {
  ParameterList parameters;
  for (const QString& part : query.split(QLatin1Char('&'), Qt::SkipEmptyParts)) {
    const qsizetype equals = part.indexOf(QLatin1Char('='));
    const std::optional<QString> name = decodeComponent(equals < 0 ? part : part.left(equals));
    // Only the first "=" separates: "a=b=c" gives the name "a" and the value "b=c". A part without
    // "=" is a name with an empty value.
    const std::optional<QString> value = decodeComponent(equals < 0 ? QString() : part.mid(equals + 1));
    // One bad part discards the whole list, including the parts already decoded.
    if (!name || !value) return std::nullopt;
    parameters.emplace_back(*name, *value);
  }
  return parameters;
}

}  // namespace

std::optional<KycCallbackParameters> kycCallbackFragmentParameters(const QString& fragment) {
  QString text = fragment.trimmed();
  if (text.isEmpty()) return std::nullopt;
  // A fragment that holds a path ("/done?error=...") carries its parameters after the "?".
  const qsizetype question = text.indexOf(QLatin1Char('?'));
  if (question >= 0) text = text.mid(question + 1);
  if (!text.contains(QLatin1Char('='))) return std::nullopt;
  const std::optional<ParameterList> split = splitQuery(text);
  if (!split) {
    // Stored under the name that fromRouteName looks up first, so it also replaces a description
    // from the query.
    return KycCallbackParameters{
        {QStringLiteral("error_description"),
         QString::fromUtf8(kKycCallbackInvalidLink.data(), static_cast<qsizetype>(kKycCallbackInvalidLink.size()))}};
  }
  KycCallbackParameters parameters;
  for (const auto& [name, value] : *split) parameters[name] = value;
  return parameters;
}

KycCallbackPayload KycCallbackPayload::fromRouteName(std::string_view routeName) {
  QString route = QString::fromUtf8(routeName.data(), static_cast<qsizetype>(routeName.size()));
  if (route.isEmpty()) route = QStringLiteral("/kyc/callback");
  KycCallbackParameters parameters;
  const qsizetype hash = route.indexOf(QLatin1Char('#'));
  const QString beforeFragment = hash >= 0 ? route.left(hash) : route;
  const qsizetype question = beforeFragment.indexOf(QLatin1Char('?'));
  if (question >= 0) {
    if (const std::optional<ParameterList> query = splitQuery(beforeFragment.mid(question + 1))) {
      for (const auto& [name, value] : *query) parameters[name] = value;
    }
  }
  if (hash >= 0) {
    if (const std::optional<KycCallbackParameters> fragment = kycCallbackFragmentParameters(route.mid(hash + 1))) {
      // Assignment overwrites: "/kyc/callback?error=a#error=b" ends with "b".
      for (const auto& [name, value] : *fragment) parameters[name] = value;
    }
  }
  KycCallbackPayload payload;
  // The order sets the priority. A blank description does not end the search:
  // "error_description=+&error=denied" yields "denied". If neither has text, providerError stays
  // unset.
  for (const char* name : {"error_description", "error"}) {
    const auto found = parameters.find(QString::fromLatin1(name));
    if (found == parameters.end()) continue;
    const QString value = found->second.trimmed();
    if (!value.isEmpty()) {
      payload.providerError = value;
      break;
    }
  }
  return payload;
}

}  // namespace zelvane
