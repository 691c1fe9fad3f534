/*
 * Zeroes byte lists in place by descending through lists and maps; texts, numbers and map keys
 * stay as they are, so only secrets carried as Bytes are covered.
 */
#include "runner/channels/channel_value.h"

#include "app/core/crypto/secure_memory.h"

namespace zelvane {

void wipeChannelValue(ChannelValue& value) {
  if (auto* bytes = value.get<Bytes>()) {
    wipeBytes(std::span<std::uint8_t>(*bytes));
  } else if (auto* list = value.get<ChannelList>()) {
    for (auto& item : *list) wipeChannelValue(item);
  } else if (auto* map = value.get<ChannelMap>()) {
    for (auto& [key, item] : *map) wipeChannelValue(item);
  }
}

}  // namespace zelvane
