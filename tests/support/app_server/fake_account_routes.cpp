#include "tests/support/app_server/fake_account_routes.h"

#include "app/core/async/run_to_completion.h"
#include "app/core/errors.h"

namespace zelvane {

std::string FakeAccountRoutes::userPath() { return std::string("/v1/users/") + kUser; }

void FakeAccountRoutes::answer(const std::string& method, const std::string& pathPattern, FakeAppServer::Access access,
                               LoopbackHttpResponse response) {
  server.route(method, pathPattern, access, [response](const FakeAppServerRequest&) { return response; });
}

void FakeAccountRoutes::answer(const std::string& method, const std::string& pathPattern, FakeAppServer::Access access,
                               FakeAppServer::Handler handler) {
  server.route(method, pathPattern, access, std::move(handler));
}

std::string FakeAccountRoutes::lastBody() const { return textOf(lastRecord().request.body); }

std::string failureTextOf(QCoro::Task<void> task) {
  try {
    runToCompletion(std::move(task));
  } catch (const ZelvaneException& e) {
    return e.text();
  } catch (const std::exception& e) {
    return std::string("std::exception: ") + e.what();
  }
  return "no failure";
}

}  // namespace zelvane
