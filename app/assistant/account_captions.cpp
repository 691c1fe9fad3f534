#include "app/assistant/account_captions.h"

#include <algorithm>
#include <tuple>

#include "app/core/errors.h"

namespace zelvane {

bool AccountCaptions::add(const AccountCaptionEvent& event) {
  auto known = indexById_.find(event.eventId);
  if (known != indexById_.end()) {
    if (!events_[known->second].same(event)) throw FormatException("Conflicting caption replay");
    return false;
  }
  indexById_.emplace(event.eventId, events_.size());
  events_.push_back(event);
  return true;
}

void AccountCaptions::clear() {
  events_.clear();
  indexById_.clear();
}

std::string AccountCaptions::joined(bool user) const {
  std::vector<std::size_t> side;
  for (std::size_t i = 0; i < events_.size(); ++i) {
    if (events_[i].isUser() == user) side.push_back(i);
  }
  std::sort(side.begin(), side.end(), [this](std::size_t a, std::size_t b) {
    return std::tie(events_[a].startMs, events_[a].endMs, a) < std::tie(events_[b].startMs, events_[b].endMs, b);
  });
  std::string text;
  for (std::size_t i : side) text += events_[i].delta;
  return text;
}

std::string AccountCaptions::userText() const { return joined(true); }

std::string AccountCaptions::assistantText() const { return joined(false); }

}  // namespace zelvane
