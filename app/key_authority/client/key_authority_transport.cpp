/*
 * Turns a Key Authority request into one HttpRequest, splitting the URL into origin and path,
 * awaits the HTTP client and repacks its response, whatever the status code.
 */
#include "app/key_authority/client/key_authority_transport.h"

#include <QUrl>

namespace zelvane {

QCoro::Task<KeyAuthorityTransportResponse> HttpKeyAuthorityTransport::post(KeyAuthorityTransportRequest request) {
  const QUrl url(QString::fromStdString(request.url), QUrl::StrictMode);
  HttpRequest http;
  http.method = "POST";
  http.url = url.scheme().toStdString() + "://" + url.authority(QUrl::FullyEncoded).toStdString();
  http.pathAndQuery = url.path(QUrl::FullyEncoded).toStdString();
  http.headers = request.headers;
  if (request.body) http.body = *request.body;
  http.timeout = kKeyAuthorityPostTimeout;
  http.maxResponseBytes = kKeyAuthorityMaxResponseBytes;
  HttpResponse response;
  try {
    response = co_await http_.send(std::move(http));
  } catch (const HttpTransportException&) {
    // Passing this type through unchanged keeps its original kind. Without this handler first, a
    // time-out, for example, could be reported as connectionFailed by the broader one below.
    throw;
  } catch (const std::exception& error) {
    throw HttpTransportException(HttpTransportException::Kind::connectionFailed, error.what());
  }
  KeyAuthorityTransportResponse out;
  out.statusCode = response.statusCode;
  out.headers = std::move(response.headers);
  out.body = std::move(response.body);
  co_return out;
}

}  // namespace zelvane
