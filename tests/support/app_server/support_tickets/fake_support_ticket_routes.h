// Support tickets on the fake app server: the account's tracked tickets (GET
// /v1/users/{user}/support/tickets, newest first), one ticket with its
// replies (GET .../support/tickets/{ticket}) and a new ticket (POST
// .../support/tickets, 201), each with the user's device-bound session and
// its proof, for the path's user only.
//
// A new ticket needs a subject, a body and a locale (400 "invalid_request"
// otherwise); the server numbers tickets from 1 across all accounts. Answers
// are written from the routes' own lines.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/app_server/fake_app_server.h"

namespace zelvane {

class FakeSupportTicketRoutes {
 public:
  struct Reply {
    std::string author;
    std::string body;
    std::string createdAt;  // as the server writes it
  };
  struct Ticket {
    std::optional<std::string> id;
    std::optional<std::int64_t> number;
    std::string status = "open";
    std::optional<std::string> subject;
    std::optional<std::string> body;
    std::string locale;
    std::vector<Reply> replies;
  };

  // Installs the routes on `server`, which must outlive this object.
  explicit FakeSupportTicketRoutes(FakeAppServer& server);

  // The user's tickets, oldest first (the list answers newest first).
  std::vector<Ticket>& tickets(const std::string& userId) { return tickets_[userId]; }

 private:
  LoopbackHttpResponse list(const FakeAppServerRequest& request);
  LoopbackHttpResponse read(const FakeAppServerRequest& request);
  LoopbackHttpResponse create(const FakeAppServerRequest& request);

  std::map<std::string, std::vector<Ticket>> tickets_;
  std::int64_t numbered_ = 0;
};

}  // namespace zelvane
