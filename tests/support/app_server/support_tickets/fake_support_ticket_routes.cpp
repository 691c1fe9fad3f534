/*
 * Holds each user's tickets in a vector, in order of creation, and answers the list, read and
 * create routes from it. The handlers first compare the session's user with the path's user, then
 * work on the same vectors that `tickets()` hands to tests, so a reply or status a test writes
 * there shows in the next answer. All three build their JSON with `ticketJson`, whose flags set
 * how much of a ticket is shown.
 */
#include "tests/support/app_server/support_tickets/fake_support_ticket_routes.h"

namespace zelvane {

namespace {

const char* const kTicketsPath = "/v1/users/([^/]+)/support/tickets";

bool sessionOfPathUser(const FakeAppServerRequest& request) {
  return request.session != nullptr && !request.captures.empty() && request.session->userId == request.captures[0];
}

LoopbackHttpResponse notThisUser() { return FakeAppServer::error(403, "forbidden"); }

// Gives an empty string when the body is missing or not an object, and when the field is absent or
// not a string. The caller therefore needs a single emptiness test for all these cases.
std::string textField(const FakeAppServerRequest& request, const char* name) {
  if (!request.body || !request.body->is_object()) return {};
  const auto found = request.body->find(name);
  return found != request.body->end() && found->is_string() ? found->get<std::string>() : std::string();
}

Json replyJson(const FakeSupportTicketRoutes::Reply& reply) {
  return Json{{"author", reply.author}, {"body", reply.body}, {"created_at", reply.createdAt}};
}

// Unset optionals are written as null, so their keys are present in each answer. The reply count
// and the latest reply are included even without `withReplies`, which adds only the full array.
Json ticketJson(const FakeSupportTicketRoutes::Ticket& ticket, bool withReplies, bool created) {
  Json json = Json::object();
  json["created"] = created;
  json["ticket_id"] = ticket.id ? Json(*ticket.id) : Json(nullptr);
  json["ticket_number"] = ticket.number ? Json(*ticket.number) : Json(nullptr);
  json["status"] = ticket.status;
  json["subject"] = ticket.subject ? Json(*ticket.subject) : Json(nullptr);
  json["body"] = ticket.body ? Json(*ticket.body) : Json(nullptr);
  json["reply_count"] = static_cast<std::int64_t>(ticket.replies.size());
  json["latest_reply"] = ticket.replies.empty() ? Json(nullptr) : replyJson(ticket.replies.back());
  if (withReplies) {
    Json replies = Json::array();
    for (const FakeSupportTicketRoutes::Reply& reply : ticket.replies) replies.push_back(replyJson(reply));
    json["replies"] = replies;
  }
  json["created_at"] = "2026-12-01T09:00:00.000Z";
  return json;
}

}  // namespace

FakeSupportTicketRoutes::FakeSupportTicketRoutes(FakeAppServer& server) {
  const std::string base = kTicketsPath;
  server.route("GET", base, FakeAppServer::Access::session,
               [this](const FakeAppServerRequest& request) { return list(request); });
  server.route("POST", base, FakeAppServer::Access::session,
               [this](const FakeAppServerRequest& request) { return create(request); });
  server.route("GET", base + "/([^/]+)", FakeAppServer::Access::session,
               [this](const FakeAppServerRequest& request) { return read(request); });
}

LoopbackHttpResponse FakeSupportTicketRoutes::list(const FakeAppServerRequest& request) {
  if (!sessionOfPathUser(request)) return notThisUser();
  const std::vector<Ticket>& held = tickets(request.captures[0]);
  Json answer = Json::array();
  // Walking the vector backwards puts the ticket added last at the front.
  for (auto it = held.rbegin(); it != held.rend(); ++it) answer.push_back(ticketJson(*it, false, false));
  return FakeAppServer::json(200, answer);
}

LoopbackHttpResponse FakeSupportTicketRoutes::read(const FakeAppServerRequest& request) {
  if (!sessionOfPathUser(request) || request.captures.size() < 2) return notThisUser();
  for (const Ticket& ticket : tickets(request.captures[0])) {
    // A ticket without an id matches no path, since an empty optional differs from every string.
    if (ticket.id == request.captures[1]) return FakeAppServer::json(200, ticketJson(ticket, true, false));
  }
  return FakeAppServer::error(404, "ticket_not_found");
}

LoopbackHttpResponse FakeSupportTicketRoutes::create(const FakeAppServerRequest& request) {
  if (!sessionOfPathUser(request)) return notThisUser();
  Ticket ticket;
  ticket.subject = textField(request, "subject");
  ticket.body = textField(request, "body");
  ticket.locale = textField(request, "locale");
  if (ticket.subject->empty() || ticket.body->empty() || ticket.locale.empty()) {
    return FakeAppServer::error(400, "invalid_request");
  }
  // Numbering comes after validation, so a refused request uses up no number. The first accepted
  // ticket gets number 1 and id "tkt-1", whichever user sends it.
  ticket.number = ++numbered_;
  ticket.id = "tkt-" + std::to_string(*ticket.number);
  // The vector receives a copy, which leaves the local ticket intact for the answer below.
  tickets(request.captures[0]).push_back(ticket);
  return FakeAppServer::json(201, ticketJson(ticket, true, true));
}

}  // namespace zelvane
