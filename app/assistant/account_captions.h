// The captions of one voice conversation, keyed by event id in the order the
// ids were first seen. A replayed event changes nothing.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "app/assistant/account_caption_event.h"

namespace zelvane {

class AccountCaptions {
 public:
  // True when the event id is new. A replay with the same content gives
  // false; a different event under a known id fails "Conflicting caption replay".
  bool add(const AccountCaptionEvent& event);
  void clear();
  // The deltas of one side ordered by start, end and first arrival, joined
  // with no separator.
  std::string userText() const;
  std::string assistantText() const;

  std::size_t size() const { return events_.size(); }

 private:
  std::string joined(bool user) const;

  std::vector<AccountCaptionEvent> events_;  // in order of first arrival
  std::map<std::string, std::size_t> indexById_;
};

}  // namespace zelvane
