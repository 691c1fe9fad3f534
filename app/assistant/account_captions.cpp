/*
 * Holds a bounded run of captions in order of arrival and joins each speaker's text in order of
 * time. Captions are numbered as they arrive; the map leads from event id to number, and the
 * number less `firstNumber_` is the position in `events_`. Past a limit the oldest caption goes,
 * and only its id is remembered, so a late replay is still ignored.
 */
#include "app/assistant/account_captions.h"

#include <algorithm>
#include <tuple>
#include <utility>
#include <vector>

#include "app/core/errors.h"

namespace zelvane {
namespace {

std::size_t bytesOf(const AccountCaptionEvent& event) { return event.eventId.size() + event.delta.size(); }

}  // namespace

bool AccountCaptions::add(const AccountCaptionEvent& event) {
  auto known = numberById_.find(event.eventId);
  if (known != numberById_.end()) {
    // With `firstNumber_` 3, caption number 5 sits at index 2. Dropping from the front thus needs
    // no renumbering in the map.
    if (!events_[known->second - firstNumber_].same(event)) throw FormatException("Conflicting caption replay");
    return false;
  }
  if (droppedIds_.contains(event.eventId)) return false;
  numberById_.emplace(event.eventId, firstNumber_ + events_.size());
  events_.push_back(event);
  heldBytes_ += bytesOf(event);
  // The newest caption always stays: one caption is at most 256 + 4,096 bytes.
  while (events_.size() > 1 && (events_.size() > kAccountCaptionsMaxCount || heldBytes_ > kAccountCaptionsMaxBytes)) {
    dropOldest();
  }
  return true;
}

void AccountCaptions::dropOldest() {
  AccountCaptionEvent oldest = std::move(events_.front());
  events_.pop_front();
  ++firstNumber_;
  heldBytes_ -= bytesOf(oldest);
  numberById_.erase(oldest.eventId);
  forget(std::move(oldest.eventId));
}

void AccountCaptions::forget(std::string eventId) {
  droppedBytes_ += eventId.size();
  droppedIds_.insert(eventId);
  dropped_.push_back(std::move(eventId));
  // The remembered ids are bounded too; a replay of an id dropped here counts as new.
  while (dropped_.size() > kAccountCaptionsMaxCount || droppedBytes_ > kAccountCaptionsMaxBytes) {
    droppedBytes_ -= dropped_.front().size();
    droppedIds_.erase(dropped_.front());
    dropped_.pop_front();
  }
}

void AccountCaptions::clear() {
  events_.clear();
  numberById_.clear();
  firstNumber_ = 0;
  heldBytes_ = 0;
  dropped_.clear();
  droppedIds_.clear();
  droppedBytes_ = 0;
}

std::string AccountCaptions::joined(bool user) const {
  std::vector<std::size_t> side;
  for (std::size_t i = 0; i < events_.size(); ++i) {
    if (events_[i].isUser() == user) side.push_back(i);
  }
  // The index breaks ties, so captions with equal times keep their order of arrival.
  std::sort(side.begin(), side.end(), [this](std::size_t a, std::size_t b) {
    return std::tie(events_[a].startMs, events_[a].endMs, a) < std::tie(events_[b].startMs, events_[b].endMs, b);
  });
  std::size_t length = 0;
  for (std::size_t i : side) length += events_[i].delta.size();
  std::string text;
  text.reserve(length);
  for (std::size_t i : side) text += events_[i].delta;
  return text;
}

std::string AccountCaptions::userText() const { return joined(true); }

std::string AccountCaptions::assistantText() const { return joined(false); }

}  // namespace zelvane
