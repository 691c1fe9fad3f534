// Strict readers of the argument maps of the runner's key channels. Each
// refusal throws std::invalid_argument with the reason that names it; the
// channels turn every reason into their one fixed error.
#pragma once

#include <cstdint>
#include <string>

#include "runner/channel_value.h"

namespace zelvane {

// The arguments as a map; "invalid arguments" when they are absent or not a map.
const ChannelMap& RequireArgumentsMap(const ChannelValue& arguments);

// "unexpected argument" unless the map has exactly `count` members.
void RequireMemberCount(const ChannelMap& map, std::size_t count);

// The member of that exact name; "missing argument" when there is none.
const ChannelValue& RequireArgument(const ChannelMap& map, const std::string& name);

// The member as a text; "invalid string" when it is another kind.
const std::string& RequireStringArgument(const ChannelMap& map, const std::string& name);

// The member as a byte list; "invalid bytes" when it is another kind (a list
// of numbers is not a byte list).
const Bytes& RequireBytesArgument(const ChannelMap& map, const std::string& name);

// The member as a map; `failure` when it is another kind or has not exactly `count` members.
const ChannelMap& RequireMapArgument(const ChannelMap& map, const std::string& name, std::size_t count,
                                     const std::string& failure);

}  // namespace zelvane
