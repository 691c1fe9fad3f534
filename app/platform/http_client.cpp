#include "app/platform/http_client.h"

#include <algorithm>
#include <cctype>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include <QByteArray>
#include <QCoroNetworkReply>
#include <QMetaEnum>
#include <QMetaObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QThreadPool>
#include <QUrl>

#include "app/core/async/on_worker.h"
#include "app/core/async/scheduler.h"
#include "app/core/async/with_timeout.h"

namespace zelvane {

namespace {

std::string kindText(HttpTransportException::Kind kind) {
  switch (kind) {
    case HttpTransportException::Kind::timeout:
      return "timeout";
    case HttpTransportException::Kind::responseTooLarge:
      return "response too large";
    case HttpTransportException::Kind::connectionFailed:
      return "connection failed";
  }
  return "unknown";
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string lowerCase(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// RFC 9110 token characters.
bool isToken(std::string_view text) {
  if (text.empty()) return false;
  static constexpr std::string_view extra = "!#$%&'*+-.^_`|~";
  return std::all_of(text.begin(), text.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || extra.find(c) != std::string_view::npos;
  });
}

// Visible ASCII, space and tab; no line breaks or other control characters.
bool isFieldValue(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    return u == '\t' || (u >= 0x20 && u != 0x7f);
  });
}

bool isHexDigit(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// The URL the real client hands to Qt, or an invalid QUrl.
QUrl qtUrlFor(const HttpRequest& request) {
  return QUrl::fromEncoded(QByteArray::fromStdString(request.url + request.pathAndQuery), QUrl::StrictMode);
}

// What Qt writes as the request target for `url` (QHttpNetworkRequest::uri
// without a proxy). QUrl decodes escapes of unreserved characters, upper-cases
// hex digits and resolves "." and ".." segments, so this can differ from the
// text the URL was made from.
QByteArray qtRequestTarget(const QUrl& url) {
  return url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveUserInfo | QUrl::RemoveFragment |
                       QUrl::FullyEncoded | QUrl::NormalizePathSegments);
}

void checkOrigin(const std::string& url) {
  const auto fail = [&url] { throw ArgumentError("url", "Must be http(s)://host[:port].", url); };
  std::string_view rest(url);
  if (rest.starts_with("https://")) {
    rest.remove_prefix(8);
  } else if (rest.starts_with("http://")) {
    rest.remove_prefix(7);
  } else {
    fail();
  }
  if (rest.empty()) fail();
  for (char c : rest) {
    auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u >= 0x7f || c == '/' || c == '?' || c == '#' || c == '@' || c == '\\') fail();
  }
  QUrl parsed = QUrl::fromEncoded(QByteArray::fromStdString(url), QUrl::StrictMode);
  if (!parsed.isValid() || parsed.host().isEmpty() || !parsed.userInfo().isEmpty()) fail();
}

void checkPathAndQuery(const HttpRequest& request) {
  const std::string& target = request.pathAndQuery;
  const auto fail = [&target](const std::string& message) { throw ArgumentError("pathAndQuery", message, target); };
  if (!target.starts_with('/')) fail("Must start with \"/\".");
  for (std::size_t i = 0; i < target.size(); ++i) {
    auto u = static_cast<unsigned char>(target[i]);
    if (u <= 0x20 || u >= 0x7f || u == '#') fail("Must be percent-encoded printable ASCII without \"#\".");
    if (u == '%' && (i + 2 >= target.size() || !isHexDigit(target[i + 1]) || !isHexDigit(target[i + 2]))) {
      fail("Holds a \"%\" that does not start an escape.");
    }
  }
  QUrl url = qtUrlFor(request);
  if (!url.isValid() || qtRequestTarget(url).toStdString() != target) {
    fail("Would not be sent unchanged (escaped unreserved character, lower-case escape or dot segment).");
  }
}

}  // namespace

HttpTransportException::HttpTransportException(Kind kind, std::string detail)
    : ZelvaneException("HttpTransportException: " + kindText(kind) + (detail.empty() ? "" : ": " + detail)),
      kind_(kind),
      detail_(std::move(detail)) {}

bool isServerUnreachable(const std::exception_ptr& failure) {
  if (!failure) return false;
  try {
    std::rethrow_exception(failure);
  } catch (const HttpTransportException& transport) {
    return transport.kind() == HttpTransportException::Kind::connectionFailed ||
           transport.kind() == HttpTransportException::Kind::timeout;
  } catch (const AsyncTimeoutException&) {
    return true;
  } catch (...) {
    return false;
  }
}

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (equalsIgnoringCase(key, name)) return value;
  }
  return std::nullopt;
}

void validateHttpRequest(const HttpRequest& request) {
  if (!isToken(request.method)) throw ArgumentError("method", "Must be an HTTP token.", request.method);
  checkOrigin(request.url);
  checkPathAndQuery(request);
  std::set<std::string> names;
  for (const auto& [name, value] : request.headers) {
    if (!isToken(name)) throw ArgumentError("headers", "Header name must be an HTTP token.", name);
    if (!names.insert(lowerCase(name)).second) throw ArgumentError("headers", "Header name repeats.", name);
    if (!isFieldValue(value)) throw ArgumentError("headers", "Header value holds a control character.", name);
  }
  if (request.timeout <= Duration::zero()) throw ArgumentError("timeout", "Must be positive.");
}

// ---------------------------------------------------------------------------

namespace {

// How much of the answer Qt may hold that this client has not taken yet. Qt
// stops reading the socket once this much waits, so the server is held back
// (TCP flow control) instead of the process buffering whatever it sends
// while a refusal is on its way.
constexpr qint64 kReadBufferBytes = 64 * 1024;
// Once an answer's declared length is known to fit, nothing needs holding
// back: Qt may read this much ahead, so a body of tens of megabytes arrives in
// a few chunks instead of hundreds of turns of the UI thread's event loop.
constexpr qint64 kDeclaredBodyReadBufferBytes = 8 * 1024 * 1024;
constexpr qulonglong kCopyOnWorkerBytes = 4 * 1024 * 1024;

// Appends a chunk as bytes (one memcpy), not converted char by char.
void appendChunk(Bytes& body, const QByteArray& chunk) {
  const auto* data = reinterpret_cast<const std::uint8_t*>(chunk.constData());
  body.insert(body.end(), data, data + chunk.size());
}

// A large answer's body, put together on the thread pool as its chunks come:
// the reply's thread only hands each chunk over, and a chunk is let go as
// soon as it is copied, so what is held is the body so far and the chunks
// not copied yet (copied on the UI thread, tens of megabytes of new memory
// would be written there; kept until the end, every chunk would be held
// beside the whole body). One drain runs at a time: it holds `appending_`
// while it takes the oldest chunk and copies it, so the chunks land in the
// order they were handed over.
class BodyAssembly : public std::enable_shared_from_this<BodyAssembly> {
 public:
  explicit BodyAssembly(std::size_t length) : length_(length) {}

  // On the reply's thread; starts a drain unless one is on its way.
  void hand(QByteArray chunk) {
    {
      const std::lock_guard lock(queueMutex_);
      queued_.push_back(std::move(chunk));
      if (drainStarted_) return;
      drainStarted_ = true;
    }
    QThreadPool::globalInstance()->start([self = shared_from_this()] { self->drain(true); });
  }

  // On a worker, once every chunk has been handed over: the whole body.
  Bytes finish() {
    drain(false);
    const std::lock_guard append(appending_);
    return std::move(body_);
  }

 private:
  void drain(bool started) {
    for (;;) {
      const std::lock_guard append(appending_);
      QByteArray chunk;
      {
        const std::lock_guard lock(queueMutex_);
        if (queued_.empty()) {
          if (started) drainStarted_ = false;
          return;
        }
        chunk = std::move(queued_.front());
        queued_.pop_front();
      }
      if (body_.capacity() == 0) body_.reserve(length_);
      appendChunk(body_, chunk);
    }
  }

  const std::size_t length_;
  std::mutex appending_;
  Bytes body_;
  std::mutex queueMutex_;
  std::deque<QByteArray> queued_;
  bool drainStarted_ = false;
};

// What one exchange has seen so far; shared by the signal handlers and the
// deadline, which may outlive the coroutine frame by a moment.
struct Exchange {
  QPointer<QNetworkReply> reply;
  std::size_t maxBytes = 0;
  Bytes body;
  // A body declared from kCopyOnWorkerBytes on goes here instead of `body`.
  std::shared_ptr<BodyAssembly> assembly;
  std::size_t received = 0;
  std::optional<HttpTransportException::Kind> abortReason;
  std::string abortDetail;

  // Records why the exchange is ended and aborts the reply from the event
  // loop, so the awaiting coroutine never resumes inside a signal handler.
  // Qt leaves error() at NoError when it had already buffered the whole body,
  // hence the reason is kept here.
  void abortFor(HttpTransportException::Kind kind, std::string detail) {
    if (abortReason) return;
    abortReason = kind;
    abortDetail = std::move(detail);
    if (reply) QMetaObject::invokeMethod(reply.data(), &QNetworkReply::abort, Qt::QueuedConnection);
  }

  void take() {
    if (!reply || abortReason) return;
    QByteArray chunk = reply->readAll();
    if (received + static_cast<std::size_t>(chunk.size()) > maxBytes) {
      abortFor(HttpTransportException::Kind::responseTooLarge, "body exceeds " + std::to_string(maxBytes) + " bytes");
      return;
    }
    received += static_cast<std::size_t>(chunk.size());
    if (assembly) {
      if (!chunk.isEmpty()) assembly->hand(std::move(chunk));
      return;
    }
    appendChunk(body, chunk);
  }

  // Runs once the answer's head is in: refuses what cannot become a complete
  // answer before its body is read.
  void checkHead() {
    if (!reply || abortReason) return;
    // Qt drops the whole head when it has more than 100 fields or an oversized
    // one, and then reads the body as if no field had been sent. Every real
    // answer carries at least one field, so none at all means a dropped head.
    if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid() && reply->rawHeaderPairs().isEmpty()) {
      abortFor(HttpTransportException::Kind::connectionFailed,
               "answer head dropped (more than 100 fields or an oversized field)");
      return;
    }
    // The request asks for identity and Qt decodes nothing then, so a body in
    // another coding would reach the caller still encoded.
    const QByteArray coding = reply->rawHeader("Content-Encoding").trimmed();
    if (!coding.isEmpty() && coding.compare("identity", Qt::CaseInsensitive) != 0) {
      abortFor(HttpTransportException::Kind::connectionFailed, "body in a content coding that was not asked for");
      return;
    }
    bool ok = false;
    qulonglong declared = reply->header(QNetworkRequest::ContentLengthHeader).toULongLong(&ok);
    if (ok && declared > maxBytes) {
      abortFor(HttpTransportException::Kind::responseTooLarge,
               "declared length " + std::to_string(declared) + " exceeds " + std::to_string(maxBytes) + " bytes");
      return;
    }
    // The body's room at once, so a large one is not copied as it grows.
    if (ok && declared >= kCopyOnWorkerBytes) {
      if (received == 0 && !assembly) assembly = std::make_shared<BodyAssembly>(static_cast<std::size_t>(declared));
    } else if (ok && body.empty() && !assembly) {
      body.reserve(static_cast<std::size_t>(declared));
    }
    if (ok && declared > static_cast<qulonglong>(kReadBufferBytes)) {
      reply->setReadBufferSize(std::min<qint64>(static_cast<qint64>(declared), kDeclaredBodyReadBufferBytes));
    }
  }
};

// Whether a reply that ended with `error` still carries a complete HTTP
// answer. Qt reports 4xx and 5xx statuses as errors too (400 even as a
// protocol error); the errors of the connection itself (refused, reset, closed
// mid-body, TLS, proxy) and a broken answer mean there is none. Qt raises a
// status's error only for statuses from 400 up: the same errors on a lower
// status mean Qt found the body itself broken (a failed decompression ends as
// UnknownContentError on a 200), and that is no answer either.
bool isCompleteAnswer(QNetworkReply::NetworkError error, const QVariant& status) {
  if (error == QNetworkReply::NoError) return true;
  if (!status.isValid()) return false;
  const int code = static_cast<int>(error);
  if (error == QNetworkReply::ProxyAuthenticationRequiredError) return status.toInt() == 407;
  if (code < QNetworkReply::ContentAccessDenied) return false;  // connection and proxy errors
  if (status.toInt() < 400) return false;
  return error != QNetworkReply::ProtocolUnknownError && error != QNetworkReply::ProtocolFailure;
}

// The body goes to Qt without a copy (a package's body runs to tens of
// megabytes): Qt reads it from `body`, which the reply keeps alive until it
// is destroyed.
QNetworkReply* dispatch(QNetworkAccessManager& manager, const QNetworkRequest& qtRequest, const HttpRequest& request,
                        std::shared_ptr<const Bytes> bodyBytes) {
  const QByteArray body = QByteArray::fromRawData(reinterpret_cast<const char*>(bodyBytes->data()),
                                                  static_cast<qsizetype>(bodyBytes->size()));
  // HEAD goes through head() so Qt knows no body follows the answer.
  if (request.method == "HEAD" && body.isEmpty()) return manager.head(qtRequest);
  if (request.method == "GET" && body.isEmpty()) return manager.get(qtRequest);
  if (request.method == "DELETE" && body.isEmpty()) return manager.deleteResource(qtRequest);
  // POST, PUT, PATCH, DELETE with a body and the rest. (post() would add a
  // Content-Type of its own when the caller gave none.)
  QNetworkReply* reply = manager.sendCustomRequest(qtRequest, QByteArray::fromStdString(request.method), body);
  QObject::connect(reply, &QObject::destroyed, [bodyBytes] {});
  return reply;
}

}  // namespace

QtHttpClient::QtHttpClient(Scheduler& scheduler)
    : scheduler_(scheduler), manager_(std::make_unique<QNetworkAccessManager>()) {
  manager_->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
  manager_->setAutoDeleteReplies(false);
}

QtHttpClient::~QtHttpClient() = default;

QCoro::Task<HttpResponse> QtHttpClient::send(HttpRequest request) {
  validateHttpRequest(request);

  QNetworkRequest qtRequest(qtUrlFor(request));
  qtRequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
  qtRequest.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
  qtRequest.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
  qtRequest.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
  qtRequest.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
  qtRequest.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
  const auto timeoutMs = std::chrono::ceil<std::chrono::milliseconds>(request.timeout).count();
  qtRequest.setTransferTimeout(static_cast<int>(std::min<long long>(timeoutMs, std::numeric_limits<int>::max())));
  bool namesEncoding = false;
  for (const auto& [name, value] : request.headers) {
    namesEncoding = namesEncoding || equalsIgnoringCase(name, "Accept-Encoding");
    qtRequest.setRawHeader(QByteArray::fromStdString(name), QByteArray::fromStdString(value));
  }
  // Without this header Qt asks for compressed answers and decompresses them
  // itself, passing a body that fails to decompress as an empty or short one.
  // A request that names an encoding keeps it (Qt then decodes nothing).
  if (!namesEncoding) qtRequest.setRawHeader("Accept-Encoding", "identity");

  auto body = std::make_shared<const Bytes>(std::move(request.body));
  QNetworkReply* reply = dispatch(*manager_, qtRequest, request, std::move(body));
  reply->setReadBufferSize(kReadBufferBytes);
  auto exchange = std::make_shared<Exchange>();
  exchange->reply = reply;
  exchange->maxBytes = request.maxResponseBytes;
  const QMetaObject::Connection onHeaders =
      QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [exchange] { exchange->checkHead(); });
  const QMetaObject::Connection onData =
      QObject::connect(reply, &QNetworkReply::readyRead, reply, [exchange] { exchange->take(); });
  ScheduledCall deadline = scheduler_.callAfter(request.timeout, [exchange] {
    exchange->abortFor(HttpTransportException::Kind::timeout, "no complete answer in time");
  });

  co_await reply;

  deadline.cancel();
  exchange->take();
  QObject::disconnect(onHeaders);
  QObject::disconnect(onData);
  reply->deleteLater();

  if (exchange->abortReason) throw HttpTransportException(*exchange->abortReason, exchange->abortDetail);
  const QNetworkReply::NetworkError error = reply->error();
  const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  if (isCompleteAnswer(error, status)) {
    // Qt can end a reply without an error when the connection closed before
    // the declared length arrived: a shortened body is no answer either.
    // Answers that carry no body whatever their declared length (to HEAD,
    // 1xx, 204, 304) are not measured.
    bool declared = false;
    const qulonglong length = reply->header(QNetworkRequest::ContentLengthHeader).toULongLong(&declared);
    const int code = status.toInt();
    const bool bodiless = request.method == "HEAD" || code < 200 || code == 204 || code == 304;
    if (declared && !bodiless && length != static_cast<qulonglong>(exchange->received)) {
      throw HttpTransportException(HttpTransportException::Kind::connectionFailed,
                                   "answer ended before its declared length");
    }
    HttpResponse response;
    response.statusCode = status.toInt();
    for (const auto& [name, value] : reply->rawHeaderPairs()) {
      response.headers.emplace_back(name.toStdString(), value.toStdString());
    }
    if (!exchange->assembly) {
      response.body = std::move(exchange->body);
    } else {
      // Every chunk is handed over: the reply is read no more (it is deleted
      // meanwhile), and the last chunks are copied on a worker.
      auto finishing = [assembly = exchange->assembly] { return assembly->finish(); };
      response.body = co_await runOnWorker(std::move(finishing));
    }
    co_return response;
  }
  // Qt's own transfer timeout ends the reply as cancelled (or TimeoutError in
  // later versions); this client cancels only for the reasons recorded above.
  if (error == QNetworkReply::OperationCanceledError || error == QNetworkReply::TimeoutError) {
    throw HttpTransportException(HttpTransportException::Kind::timeout, "transfer stalled");
  }
  // The error's name, not Qt's error text: that text repeats the whole URL,
  // query included, which must not end up in logs.
  const char* name = QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(error);
  throw HttpTransportException(HttpTransportException::Kind::connectionFailed,
                               name != nullptr ? name : "network error " + std::to_string(static_cast<int>(error)));
}

}  // namespace zelvane
