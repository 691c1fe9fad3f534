/*
 * Runs the root state on virtual time over a hosted-auth service that answers from a queue.
 * Requests pass from the real auth client to the scripted service, which records them and takes
 * the next answer, while tests read and seed the stored session directly in the store's backing.
 */
#include "tests/support/root_state_rig.h"

#include "app/auth/hosted/zelvane_supabase_auth_config.h"
#include "app/core/base64.h"
#include "app/core/bytes.h"

namespace zelvane::test {

QCoro::Task<HttpResponse> ScriptedHostedAuthService::send(HttpRequest request) {
  validateHttpRequest(request);
  // Recorded before an answer is looked for, so refused requests are listed too. An empty queue
  // acts as a refused connection.
  requests_.push_back(request.method + " " + request.pathAndQuery);
  requestBodies_.emplace_back(request.body.begin(), request.body.end());
  if (answers_.empty()) throw HttpTransportException(HttpTransportException::Kind::connectionFailed, "refused");
  Answer next = answers_.front();
  // Taken off before the wait, so a second request sent during the delay gets the following
  // answer.
  answers_.pop_front();
  if (next.delay > Duration(0)) co_await scheduler_.sleepFor(next.delay);
  // The failure comes after the delay, so a request can fail late.
  if (next.networkFailure) throw HttpTransportException(HttpTransportException::Kind::connectionFailed, "unreachable");
  HttpResponse response;
  response.statusCode = next.statusCode;
  response.headers = {{"content-type", "application/json"}};
  response.body = Bytes(next.body.begin(), next.body.end());
  co_return response;
}

RootStateRig::RootStateRig() {
  supabaseAuth = std::make_shared<ZelvaneSupabaseAuthClient>(
      ZelvaneSupabaseAuthConfig::fromValues("https://auth.zelvane.test", "sb_publishable_rigKey", "",
                                            "app.zelvane.example"),
      hostedAuth, scheduler.clock());
  RootServices services;
  services.scheduler = &scheduler;
  services.clock = &scheduler.clock();
  services.secureStore = secureStore;
  services.supabaseAuth = supabaseAuth;
  services.frames = &frames;
  root = std::make_unique<ZelvaneAppRootState>(std::move(services));
  // Reads the field at each call, so a test can switch it while the root runs.
  root->setAdmissionPresentable([this] { return admissionPresentable; });
  QObject::connect(root.get(), &ZelvaneAppRootState::rootChanged, [this] { ++rootChanges; });
}

RootStateRig::~RootStateRig() {
  // The root's leftover work runs after it is destroyed, while the stores and scheduler still
  // exist.
  root.reset();
  scheduler.runUntilIdle();
}

std::optional<std::string> RootStateRig::storedHostedAuthSession() const {
  const auto& entries = storedEntries();
  const auto it = entries.find("zelvane.supabase.session");
  if (it == entries.end()) return std::nullopt;
  return it->second;
}

void RootStateRig::storeHostedAuthSession(const std::string& text) {
  secureStore->backing()->entries["zelvane.supabase.session"] = text;
}

std::string accessTokenWithPayload(const std::string& payloadJson) {
  const std::string header = R"({"alg":"HS256","typ":"JWT"})";
  // The last segment is fixed text, so tokens differ only by payload.
  return base64UrlEncodeUnpadded(ByteView(reinterpret_cast<const std::uint8_t*>(header.data()), header.size())) + "." +
         base64UrlEncodeUnpadded(
             ByteView(reinterpret_cast<const std::uint8_t*>(payloadJson.data()), payloadJson.size())) +
         ".c2lnbmF0dXJl";
}

}  // namespace zelvane::test
