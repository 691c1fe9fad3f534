/*
 * Walks the offer line by line in one pass: a video section rejects it at once, while an audio
 * section only sets a flag.
 */
#include "app/assistant/voice/webrtc_voice_sdp.h"

namespace zelvane {

bool acceptableVoiceOfferSdp(std::string_view sdp) {
  if (sdp.empty() || sdp.size() > kAccountMaxOfferSdpBytes) return false;
  bool audio = false;
  std::size_t start = 0;
  while (start < sdp.size()) {
    std::size_t end = sdp.find('\n', start);
    // The last line may lack a newline.
    if (end == std::string_view::npos) end = sdp.size();
    const std::string_view line = sdp.substr(start, end - start);
    if (line.starts_with("m=video ")) return false;
    if (line.starts_with("m=audio ")) audio = true;
    start = end + 1;
  }
  return audio;
}

}  // namespace zelvane
