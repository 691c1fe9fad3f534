// The one transport of the API client. It names the calling client build in
// "x-zelvane-client" and watches every answer for the server's two update
// signals, which it records in the process-wide update gate. It neither
// retries nor delays; the time limit and body cap are those of each request.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <QObject>

#include "app/platform/http_client.h"

namespace zelvane {

// Whether a newer client exists and whether this one is no longer accepted.
// Flags only go from false to true; each change notifies once, synchronously.
// The home shell's update notice and overlay listen to `instance()`.
class ZelvaneClientUpdateGate final : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool required READ required NOTIFY changed)
  Q_PROPERTY(bool updateAvailable READ updateAvailable NOTIFY changed)

 public:
  // A gate of its own (tests); the app uses `instance()`.
  ZelvaneClientUpdateGate() = default;
  // The process-wide gate, made at first use.
  static ZelvaneClientUpdateGate& instance();

  bool required() const { return required_; }
  bool updateAvailable() const { return updateAvailable_; }

  void markRequired();
  void markUpdateAvailable();

 signals:
  void changed();

 private:
  bool required_ = false;
  bool updateAvailable_ = false;
};

inline constexpr std::string_view kZelvaneClientHeader = "x-zelvane-client";
inline constexpr std::string_view kZelvaneUpdateAvailableHeader = "x-zelvane-update-available";

// platform + "/" + version + "+" + build number, or none when the platform is
// not one of "pwa", "windows", "android", "ios", "macos", the version does not
// match ^[0-9A-Za-z.-]{1,32}$ or the build number ^[0-9]{1,10}$.
std::optional<std::string> zelvaneClientHeaderValue(std::string_view platform, std::string_view version,
                                                    std::string_view buildNumber);
// The same with this build's version and build number.
std::optional<std::string> zelvaneClientHeaderValue(std::string_view platform);
// The value for this build's platform ("windows"): windows/0.1.0+920.
std::optional<std::string> zelvaneClientHeaderValueFromEnvironment();

// Whether a 426 body is a JSON object whose "code" is "client_update_required".
// Never raises.
bool zelvaneNamesClientUpdateRequired(ByteView body);

class ZelvaneClientHttpClient final : public HttpClient {
 public:
  // Without a value the identity header is not sent. The gate must outlive the client.
  ZelvaneClientHttpClient(std::shared_ptr<HttpClient> inner, std::optional<std::string> clientHeaderValue,
                          ZelvaneClientUpdateGate& gate = ZelvaneClientUpdateGate::instance());

  // Sets "x-zelvane-client" (replacing a value already there), sends once,
  // marks the gate, and hands the answer back unchanged. Failures of the
  // inner client pass through; after close() every send fails with
  // HttpTransportException (connectionFailed).
  QCoro::Task<HttpResponse> send(HttpRequest request) override;

  // Lets go of the inner client; requests already sent finish normally.
  void close();
  bool isClosed() const { return inner_ == nullptr; }

 private:
  std::shared_ptr<HttpClient> inner_;
  std::optional<std::string> clientHeaderValue_;
  ZelvaneClientUpdateGate& gate_;
};

}  // namespace zelvane
