#include "app/recovery/public_claim/public_claim_route.h"

#include <QByteArray>

#include <vector>

#include "app/api/client/zelvane_api_text.h"
#include "app/api/client/zelvane_uri.h"
#include "app/core/uuid.h"

namespace zelvane {
namespace {

// The application's base URI as text: a desktop app is opened by no page
// address, so it is empty.
constexpr std::string_view kApplicationBaseUri = "";

// The path's segments without the empty ones, each percent-decoded.
std::vector<std::string> segmentsOf(std::string_view path) {
  std::vector<std::string> segments;
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t slash = path.find('/', start);
    const std::size_t end = slash == std::string_view::npos ? path.size() : slash;
    if (end > start) {
      const std::string_view raw = path.substr(start, end - start);
      segments.push_back(
          QByteArray::fromPercentEncoding(QByteArray(raw.data(), static_cast<qsizetype>(raw.size()))).toStdString());
    }
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return segments;
}

}  // namespace

bool isPublicClaimUuid(std::string_view text) { return isUuidTextOfEitherCase(text); }

PublicClaimRoute PublicClaimRoute::fromRouteName(std::optional<std::string_view> routeName) {
  const std::string_view name = routeName && !routeName->empty() ? *routeName : kApplicationBaseUri;
  const std::optional<ZelvaneUri> uri = tryParseZelvaneUri(name);
  if (!uri) return {};
  const std::vector<std::string> segments = segmentsOf(uri->path);
  const bool claim = segments.size() == 2 && segments[0] == "claim";
  const bool handoff = segments.size() == 2 && segments[0] == "claim-handoff";
  // A query, even an empty one, or a fragment with text makes the link one
  // this page does not act on.
  const bool clean = !uri->query.has_value() && (!uri->fragment || uri->fragment->empty());

  PublicClaimRoute route;
  if (claim) route.claimSessionId = trimZelvaneText(segments[1]);
  if (handoff) route.handoffId = trimZelvaneText(segments[1]);
  route.isClaimLink = clean && isPublicClaimUuid(route.claimSessionId);
  route.isHandoffLink = clean && isPublicClaimUuid(route.handoffId);
  return route;
}

}  // namespace zelvane
