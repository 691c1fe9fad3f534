// The test HTTP client.
#pragma once

#include <deque>
#include <functional>
#include <variant>
#include <vector>

#include "app/platform/http_client.h"

namespace zelvane {

// The test fake: answers from a queue of scripted answers, or from a handler
// when the queue is empty, and records every request it was given. It applies
// the same request checks and body cap as the real client.
class ScriptedHttpClient final : public HttpClient {
 public:
  // A scripted answer: a response, or the transport failure to raise.
  using Answer = std::variant<HttpResponse, HttpTransportException>;
  using Handler = std::function<HttpResponse(const HttpRequest&)>;

  void enqueue(Answer answer) { answers_.push_back(std::move(answer)); }
  void enqueueResponse(int statusCode, std::string body, HttpHeaders headers = {});
  // Used when the queue is empty; it may throw to stand for a failure.
  void setHandler(Handler handler) { handler_ = std::move(handler); }

  const std::vector<HttpRequest>& requests() const { return requests_; }
  std::size_t pendingAnswers() const { return answers_.size(); }

  // Throws StateError when neither a scripted answer nor a handler is there.
  QCoro::Task<HttpResponse> send(HttpRequest request) override;

 private:
  std::deque<Answer> answers_;
  Handler handler_;
  std::vector<HttpRequest> requests_;
};

}  // namespace zelvane
