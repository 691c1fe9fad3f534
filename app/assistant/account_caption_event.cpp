#include "app/assistant/account_caption_event.h"

#include "app/api/account/account_json.h"
#include "app/core/ascii_text.h"
#include "app/core/errors.h"
#include "app/core/json.h"

namespace zelvane {
namespace {

constexpr std::size_t kMaxCaptionEventBytes = 8192;
constexpr std::size_t kMaxCaptionDeltaBytes = 4096;

bool isForbiddenControl(unsigned char c) {
  return c <= 0x08 || c == 0x0b || c == 0x0c || (c >= 0x0e && c <= 0x1f) || c == 0x7f;
}

}  // namespace

std::optional<AccountCaptionEvent> AccountCaptionEvent::decode(std::string_view text) {
  if (text.size() > kMaxCaptionEventBytes) throw FormatException("Oversize caption event");
  // A first look decides only whether this is a caption at all; captions are
  // then read again by the strict reader, everything else is dropped unread.
  // The first look goes through the app's parser as well, so a repeated
  // member name (one reader could see a caption where the other sees none)
  // or a text nested beyond the depth limit is refused before anything reads it.
  const Json sniffed = parseJson(text, "Invalid JSON");
  if (!sniffed.is_object()) return std::nullopt;
  auto typeMember = sniffed.find("type");
  if (typeMember == sniffed.end() ||
      (*typeMember != kAccountInputTranscriptDelta && *typeMember != kAccountOutputTranscriptDelta)) {
    return std::nullopt;
  }

  const Json object = decodeAccountObject(text, kMaxCaptionEventBytes);
  accountExact(object, {"type", "event_id", "delta", "start_ms", "end_ms"});
  AccountCaptionEvent event;
  event.type = object.at("type").get<std::string>();
  event.eventId = accountString(object, "event_id");
  event.delta = accountString(object, "delta");
  // 1 to 256 printable ASCII characters other than the space.
  const bool eventIdValid = ascii::isRunOf(event.eventId, 1, 256, [](char c) { return c >= 0x21 && c <= 0x7e; });
  if (!eventIdValid || event.delta.size() > kMaxCaptionDeltaBytes) {
    throw FormatException("Invalid caption text");
  }
  for (unsigned char c : event.delta) {
    if (isForbiddenControl(c)) throw FormatException("Invalid caption text");
  }
  event.startMs = accountInteger(object, "start_ms");
  event.endMs = accountInteger(object, "end_ms");
  if (event.endMs < event.startMs) throw FormatException("Invalid caption timestamp");
  return event;
}

bool AccountCaptionEvent::same(const AccountCaptionEvent& other) const {
  return type == other.type && delta == other.delta && startMs == other.startMs && endMs == other.endMs;
}

}  // namespace zelvane
