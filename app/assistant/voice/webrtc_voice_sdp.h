// The checks the local SDP offer of a voice connection must pass before it
// leaves the app: present, at most 131,072 bytes, one audio section and no
// video section.
#pragma once

#include <cstddef>
#include <string_view>

namespace zelvane {

inline constexpr std::size_t kAccountMaxOfferSdpBytes = 131072;

bool acceptableVoiceOfferSdp(std::string_view sdp);

}  // namespace zelvane
