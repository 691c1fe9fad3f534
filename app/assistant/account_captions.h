// The captions of one voice conversation, keyed by event id in the order the
// ids were first seen. A replayed event changes nothing.
//
// Only a window of the newest captions is held: at most
// kAccountCaptionsMaxCount captions and kAccountCaptionsMaxBytes bytes of event
// ids and deltas. A new caption that goes past either bound drops the captions
// that arrived first until both hold again, so a long or flooded conversation
// keeps the last few minutes of speech and never more memory. The ids of the
// dropped captions are remembered, within the same bounds, so that a replay of
// a caption just dropped is still taken as a replay and not shown again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "app/assistant/account_caption_event.h"

namespace zelvane {

inline constexpr std::size_t kAccountCaptionsMaxCount = 200;
inline constexpr std::size_t kAccountCaptionsMaxBytes = 256 * 1024;

class AccountCaptions {
 public:
  // True when the event id is new. A replay with the same content gives
  // false; a different event under a held id fails "Conflicting caption
  // replay". A replay of a dropped caption's remembered id gives false (its
  // content is gone, so it is not compared).
  bool add(const AccountCaptionEvent& event);
  void clear();
  // The deltas of one side ordered by start, end and first arrival, joined
  // with no separator.
  std::string userText() const;
  std::string assistantText() const;

  // The captions held and the bytes of their ids and deltas.
  std::size_t size() const { return events_.size(); }
  std::size_t heldBytes() const { return heldBytes_; }

 private:
  std::string joined(bool user) const;
  void dropOldest();
  void forget(std::string eventId);

  std::deque<AccountCaptionEvent> events_;  // in order of first arrival
  // The arrival number of each held id; events_[0] has number firstNumber_.
  std::unordered_map<std::string, std::uint64_t> numberById_;
  std::uint64_t firstNumber_ = 0;
  std::size_t heldBytes_ = 0;
  // The ids of dropped captions, oldest first.
  std::deque<std::string> dropped_;
  std::unordered_set<std::string> droppedIds_;
  std::size_t droppedBytes_ = 0;
};

}  // namespace zelvane
