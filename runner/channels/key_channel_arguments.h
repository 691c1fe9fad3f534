// Strict readers of the argument maps of the runner's key channels, and the
// one way those channels answer. Each refusal throws std::invalid_argument
// with the reason that names it; the channels turn every reason into a fixed
// error.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "runner/channels/channel_value.h"
#include "runner/channels/in_process_messenger.h"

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

// The code and message a key channel answers a failure with.
struct KeyChannelError {
  std::string code;
  std::string message;
};

// Answers one call exactly once: with the reply map `answer` gives, with
// "not implemented" when it gives none, or with the fixed error `errorOf`
// picks for the exception it threw (details null). No reason text leaves.
void AnswerKeyChannelCall(MethodResult& result, const std::function<std::optional<ChannelMap>()>& answer,
                          const std::function<KeyChannelError(std::exception_ptr)>& errorOf);

}  // namespace zelvane
