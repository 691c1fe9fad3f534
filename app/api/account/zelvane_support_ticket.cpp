/*
 * Reads a support ticket with its replies from JSON, failing on bad required fields, and formats
 * the ticket number for display.
 */
#include "app/api/account/zelvane_support_ticket.h"

#include "app/api/client/zelvane_api_fields.h"

namespace zelvane {

ZelvaneSupportTicketReply ZelvaneSupportTicketReply::fromJson(const Json& json) {
  ZelvaneSupportTicketReply reply;
  reply.author = api::requiredString(json, "author");
  reply.body = api::requiredString(json, "body");
  reply.createdAt = api::requiredDateTime(json, "created_at");
  return reply;
}

ZelvaneSupportTicket ZelvaneSupportTicket::fromJson(const Json& json) {
  // The latest reply is checked to be an object first but read after the
  // ticket's own fields, as the server's contract orders its checks.
  const std::optional<Json> latestReply = api::optionalObject(json, "latest_reply");
  // The value is not kept; the call stands for its check that "created" is a boolean.
  api::requiredBool(json, "created");
  ZelvaneSupportTicket ticket;
  ticket.ticketId = api::optionalString(json, "ticket_id");
  ticket.ticketNumber = api::optionalInt(json, "ticket_number");
  ticket.status = api::requiredString(json, "status");
  ticket.subject = api::optionalString(json, "subject");
  ticket.body = api::optionalString(json, "body");
  ticket.replyCount = api::optionalInt(json, "reply_count").value_or(0);
  if (latestReply) ticket.latestReply = ZelvaneSupportTicketReply::fromJson(*latestReply);
  auto replies = json.find("replies");
  if (replies != json.end() && replies->is_array()) {
    for (const Json& item : *replies) {
      // Entries that are not objects are skipped, but an object lacking author, body or created_at
      // fails the whole ticket.
      if (item.is_object()) ticket.replies.push_back(ZelvaneSupportTicketReply::fromJson(item));
    }
  }
  // Neither date is stored in the ticket; these calls can matter only by failing.
  api::optionalDateTime(json, "created_at");
  api::optionalDateTime(json, "updated_at");
  return ticket;
}

std::string ZelvaneSupportTicket::displayNumber() const {
  if (!ticketNumber) return "ticket";
  std::string digits = std::to_string(*ticketNumber);
  // Pads to four digits and never cuts: 42 gives "#T-0042", 12345 gives "#T-12345".
  if (digits.size() < 4) digits.insert(0, 4 - digits.size(), '0');
  return "#T-" + digits;
}

}  // namespace zelvane
