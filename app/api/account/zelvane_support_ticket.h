// A support ticket the owner opened, with the replies the server sends along.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/core/json.h"
#include "app/core/utc_instant.h"

namespace zelvane {

struct ZelvaneSupportTicketReply {
  std::string author;
  std::string body;
  UtcInstant createdAt;

  // "author" and "body" (non-empty texts), "created_at" (date-time).
  static ZelvaneSupportTicketReply fromJson(const Json& json);

  bool operator==(const ZelvaneSupportTicketReply&) const = default;
};

struct ZelvaneSupportTicket {
  std::optional<std::string> ticketId;
  std::optional<std::int64_t> ticketNumber;
  std::string status;  // as sent
  std::optional<std::string> subject;
  std::optional<std::string> body;
  std::int64_t replyCount = 0;
  std::optional<ZelvaneSupportTicketReply> latestReply;
  std::vector<ZelvaneSupportTicketReply> replies;  // in the server's order

  // Requires "created" (boolean, not kept) and "status"; a "replies" value
  // that is not a list gives no replies, and list elements that are not
  // objects are skipped.
  static ZelvaneSupportTicket fromJson(const Json& json);

  // "#T-" and the number padded with zeros to at least four digits
  // ("#T-0007", "#T-12345"); "ticket" without a number.
  std::string displayNumber() const;

  bool operator==(const ZelvaneSupportTicket&) const = default;
};

}  // namespace zelvane
