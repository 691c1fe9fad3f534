/*
 * Wraps another HTTP client so that requests carry the build's identity and answers feed the
 * update gate. The identity text is built from platform, version and build number, and is absent
 * when a part breaks its rule. In send, the header is set before the inner client is awaited, and
 * the gate is marked before the answer is returned, so a caller resuming with the answer already
 * sees the new state.
 */
#include "app/api/client/zelvane_client_http_client.h"

#include <algorithm>
#include <cctype>

#include "app/api/client/zelvane_auth_platform_context.h"
#include "app/api/client/zelvane_build_settings.h"
#include "app/core/ascii_text.h"
#include "app/core/json.h"

namespace zelvane {
namespace {

// HTTP header names do not depend on case. The cast to unsigned char is needed because tolower is
// undefined for negative char values.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// 1 to 32 letters, digits, "." and "-".
bool isVersionText(std::string_view text) {
  return ascii::isRunOf(text, 1, 32, [](char c) { return ascii::isAlphanumeric(c) || c == '.' || c == '-'; });
}

}  // namespace

ZelvaneClientUpdateGate& ZelvaneClientUpdateGate::instance() {
  static ZelvaneClientUpdateGate gate;
  return gate;
}

void ZelvaneClientUpdateGate::markRequired() {
  // Returning early on a repeat keeps changed() to one emission per flag.
  if (required_) return;
  // Set before the signal goes out, since directly connected listeners run inside emit and read
  // the flag there.
  required_ = true;
  emit changed();
}

void ZelvaneClientUpdateGate::markUpdateAvailable() {
  if (updateAvailable_) return;
  updateAvailable_ = true;
  emit changed();
}

std::optional<std::string> zelvaneClientHeaderValue(std::string_view platform, std::string_view version,
                                                    std::string_view buildNumber) {
  // The text must match a wire value as it stands: "windows" passes, "Windows" does not.
  if (!zelvaneAuthPlatformContextFromWireValue(platform)) return std::nullopt;
  if (!isVersionText(version) || !ascii::isRunOf(buildNumber, 1, 10, ascii::isDigit)) return std::nullopt;
  return std::string(platform) + "/" + std::string(version) + "+" + std::string(buildNumber);
}

std::optional<std::string> zelvaneClientHeaderValue(std::string_view platform) {
  return zelvaneClientHeaderValue(platform, zelvaneAppBuildVersion(), zelvaneAppBuildNumber());
}

std::optional<std::string> zelvaneClientHeaderValueFromEnvironment() {
  return zelvaneClientHeaderValue(wireValue(currentZelvaneAuthPlatformContext()));
}

bool zelvaneNamesClientUpdateRequired(ByteView body) {
  // The parser refuses malformed UTF-8 and repeated member names.
  std::optional<Json> value = tryParseJson(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
  // This test must precede the member lookup; an array or a bare string has no "code" to find.
  if (!value || !value->is_object()) return false;
  auto code = value->find("code");
  return code != value->end() && code->is_string() && code->get<std::string>() == "client_update_required";
}

ZelvaneClientHttpClient::ZelvaneClientHttpClient(std::shared_ptr<HttpClient> inner,
                                                 std::optional<std::string> clientHeaderValue,
                                                 ZelvaneClientUpdateGate& gate)
    : inner_(std::move(inner)), clientHeaderValue_(std::move(clientHeaderValue)), gate_(gate) {}

void ZelvaneClientHttpClient::close() { inner_.reset(); }

QCoro::Task<HttpResponse> ZelvaneClientHttpClient::send(HttpRequest request) {
  // The inner client stays alive until this exchange ends, even across close().
  std::shared_ptr<HttpClient> inner = inner_;
  // Taken as a local, like the inner client, so that nothing after the co_await reads a member of
  // this object.
  ZelvaneClientUpdateGate& gate = gate_;
  if (!inner) throw HttpTransportException(HttpTransportException::Kind::connectionFailed, "HTTP client is closed");
  if (clientHeaderValue_) {
    // Drops entries in any letter case, so the value appended next is the sole identity header.
    // Without an identity value, the caller's headers are left as they are.
    std::erase_if(request.headers,
                  [](const auto& header) { return equalsIgnoringCase(header.first, kZelvaneClientHeader); });
    request.headers.emplace_back(std::string(kZelvaneClientHeader), *clientHeaderValue_);
  }
  HttpResponse response = co_await inner->send(std::move(request));
  if (response.header(kZelvaneUpdateAvailableHeader)) gate.markUpdateAvailable();
  // A plain 426 is not enough; the body must name the code too.
  if (response.statusCode == 426 && zelvaneNamesClientUpdateRequired(response.body)) gate.markRequired();
  co_return response;
}

}  // namespace zelvane
