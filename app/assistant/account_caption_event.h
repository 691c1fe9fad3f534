// One caption of the live voice mode: a piece of the transcript of the
// user's speech or of the assistant's, as the voice service sends it over the
// data channel.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zelvane {

inline constexpr std::string_view kAccountInputTranscriptDelta = "session.input_transcript.delta";
inline constexpr std::string_view kAccountOutputTranscriptDelta = "session.output_transcript.delta";

struct AccountCaptionEvent {
  std::string eventId;  // 1 to 256 printable ASCII characters, no space
  std::string type;     // one of the two transcript delta types
  std::string delta;    // at most 4,096 bytes, no control characters but tab, LF, CR
  std::int64_t startMs = 0;
  std::int64_t endMs = 0;  // not before startMs

  // None for a message of any other type (the voice service sends many).
  // "Oversize caption event" above 8,192 bytes and "Invalid JSON" for a text
  // the app's parser refuses (not JSON, a repeated member name, nesting past
  // its depth limit), whatever its type. A transcript message is read
  // strictly: the strict reader's messages, "Invalid caption text",
  // "Invalid caption timestamp".
  static std::optional<AccountCaptionEvent> decode(std::string_view text);

  // Same content: type, delta, start and end (the event id is the key).
  bool same(const AccountCaptionEvent& other) const;
  // A transcript of the user's speech.
  bool isUser() const { return type == kAccountInputTranscriptDelta; }

  bool operator==(const AccountCaptionEvent&) const = default;
};

}  // namespace zelvane
