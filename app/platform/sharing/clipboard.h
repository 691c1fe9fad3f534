// The system clipboard, for the public texts the owner copies (a pairing
// request, an invite link). Only public data goes here: the clipboard is
// readable by every program of the desktop session.
#pragma once

#include <string>

namespace zelvane {

class Clipboard {
 public:
  virtual ~Clipboard() = default;
  // Puts `text` (UTF-8) on the clipboard as plain text; false when the
  // desktop has no clipboard to take it.
  virtual bool setText(const std::string& text) = 0;
  // The clipboard's plain text now (UTF-8), empty when it holds none.
  virtual std::string text() const = 0;
};

// QGuiApplication's clipboard (the desktop's clipboard selection, not the
// X11 primary selection). Needs a QGuiApplication for its lifetime.
class SystemClipboard final : public Clipboard {
 public:
  bool setText(const std::string& text) override;
  std::string text() const override;
};

}  // namespace zelvane
