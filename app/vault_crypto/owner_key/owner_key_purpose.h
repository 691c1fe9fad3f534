// What a Key Authority factor lease may be used for.
#pragma once

#include <string_view>

namespace zelvane {

enum class OwnerKeyPurpose {
  liveUnlock,      // "live-unlock": the live factor that opens the wrap v2 envelope
  level2Recovery,  // "level2-recovery": the level-2 owner-key factor
};

std::string_view wireValue(OwnerKeyPurpose purpose);
// The member whose wire text is exactly `text`; else
// OwnerKeyProtocolException("Owner key purpose is unsupported.").
OwnerKeyPurpose ownerKeyPurposeFromWireValue(std::string_view text);

}  // namespace zelvane
