// An immutable text shared by every copy of the value that holds it: a
// package's ciphertext runs to tens of megabytes and passes through many
// copies of its envelope on the way to the server, none of which may copy or
// free the bytes on the UI thread. Compares by content (the same text
// compares equal at once).
#pragma once

#include <memory>
#include <string>

namespace zelvane {

class SharedText {
 public:
  SharedText() = default;
  explicit SharedText(std::string text) : text_(std::make_shared<const std::string>(std::move(text))) {}

  const std::string& str() const { return text_ ? *text_ : empty(); }

  bool operator==(const SharedText& other) const { return text_ == other.text_ || str() == other.str(); }

 private:
  static const std::string& empty() {
    static const std::string none;
    return none;
  }

  std::shared_ptr<const std::string> text_;
};

}  // namespace zelvane
