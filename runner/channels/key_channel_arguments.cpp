/*
 * Checks an argument map step by step and throws at the first mismatch, then turns the outcome of
 * a whole call into a single answer. The readers return references into the caller's map and copy
 * nothing, so the arguments must outlive what was read from them.
 */
#include "runner/channels/key_channel_arguments.h"

#include <stdexcept>

namespace zelvane {

const ChannelMap& RequireArgumentsMap(const ChannelValue& arguments) {
  const auto* map = arguments.get<ChannelMap>();
  if (map == nullptr) throw std::invalid_argument("invalid arguments");
  return *map;
}

// Together with a lookup of each expected name, an exact count also rules out unknown members.
void RequireMemberCount(const ChannelMap& map, std::size_t count) {
  if (map.size() != count) throw std::invalid_argument("unexpected argument");
}

const ChannelValue& RequireArgument(const ChannelMap& map, const std::string& name) {
  auto it = map.find(name);
  if (it == map.end()) throw std::invalid_argument("missing argument");
  return it->second;
}

const std::string& RequireStringArgument(const ChannelMap& map, const std::string& name) {
  const auto* text = RequireArgument(map, name).get<std::string>();
  if (text == nullptr) throw std::invalid_argument("invalid string");
  return *text;
}

const Bytes& RequireBytesArgument(const ChannelMap& map, const std::string& name) {
  const auto* bytes = RequireArgument(map, name).get<Bytes>();
  if (bytes == nullptr) throw std::invalid_argument("invalid bytes");
  return *bytes;
}

const ChannelMap& RequireMapArgument(const ChannelMap& map, const std::string& name, std::size_t count,
                                     const std::string& failure) {
  const auto* member = RequireArgument(map, name).get<ChannelMap>();
  // The null test must come first, as `size()` is read through the same pointer.
  if (member == nullptr || member->size() != count) throw std::invalid_argument(failure);
  return *member;
}

void AnswerKeyChannelCall(MethodResult& result, const std::function<std::optional<ChannelMap>()>& answer,
                          const std::function<KeyChannelError(std::exception_ptr)>& errorOf) {
  // Declared outside the `try` so that `success` is called after it: an exception thrown while
  // answering is not caught here and cannot lead to a second answer.
  std::optional<ChannelMap> reply;
  try {
    reply = answer();
  } catch (...) {
    KeyChannelError error = errorOf(std::current_exception());
    return result.error(std::move(error.code), std::move(error.message));
  }
  if (!reply) return result.notImplemented();
  result.success(ChannelValue(std::move(*reply)));
}

}  // namespace zelvane
