/*
 * Answers requests from memory: send checks the request, records it, then takes the front of the
 * queue or, if that is empty, asks the handler. The body cap is applied last, so it covers answers
 * from both sources.
 */
#include "app/platform/http_client_fake.h"

namespace zelvane {

void ScriptedHttpClient::enqueueResponse(int statusCode, std::string body, HttpHeaders headers) {
  HttpResponse response;
  response.statusCode = statusCode;
  response.headers = std::move(headers);
  response.body = bytesOf(body);
  enqueue(std::move(response));
}

QCoro::Task<HttpResponse> ScriptedHttpClient::send(HttpRequest request) {
  validateHttpRequest(request);
  // Recorded before an answer is picked, so a request that ends in a scripted failure or a
  // StateError is still listed.
  requests_.push_back(request);
  HttpResponse response;
  if (!answers_.empty()) {
    Answer answer = std::move(answers_.front());
    answers_.pop_front();
    if (auto* failure = std::get_if<HttpTransportException>(&answer)) throw *failure;
    response = std::get<HttpResponse>(std::move(answer));
  } else if (handler_) {
    response = handler_(request);
  } else {
    throw StateError("No scripted answer for " + request.method + " " + request.pathAndQuery + ".");
  }
  if (response.body.size() > request.maxResponseBytes) {
    throw HttpTransportException(HttpTransportException::Kind::responseTooLarge,
                                 "body exceeds " + std::to_string(request.maxResponseBytes) + " bytes");
  }
  co_return response;
}

}  // namespace zelvane
