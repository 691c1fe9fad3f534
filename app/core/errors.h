// The exception types every part of the app raises. Each carries the exact
// text form the app shows or logs; `what()` returns the same text.
#pragma once

#include <exception>
#include <optional>
#include <string>

namespace zelvane {

class ZelvaneException : public std::exception {
 public:
  explicit ZelvaneException(std::string text) : text_(std::move(text)) {}
  ~ZelvaneException() override = default;

  // The text form of the failure, byte for byte as users and logs see it.
  virtual std::string text() const { return text_; }
  const char* what() const noexcept override { return text_.c_str(); }

 protected:
  void setText(std::string text) { text_ = std::move(text); }

 private:
  std::string text_;
};

// A value read from a server, a channel or storage does not have its required form.
class FormatException : public ZelvaneException {
 public:
  explicit FormatException(std::string message)
      : ZelvaneException("FormatException: " + message), message_(std::move(message)) {}
  const std::string& message() const { return message_; }

 private:
  std::string message_;
};

// A caller passed a value the operation does not accept. The value is kept for
// callers that need it but never appears in the text form: it may be a secret.
class ArgumentError : public ZelvaneException {
 public:
  ArgumentError(std::string name, std::string message, std::optional<std::string> value = std::nullopt)
      : ZelvaneException("Invalid argument(s) (" + name + "): " + message),
        name_(std::move(name)),
        message_(std::move(message)),
        value_(std::move(value)) {}
  const std::string& name() const { return name_; }
  const std::string& message() const { return message_; }
  const std::optional<std::string>& value() const { return value_; }

 private:
  std::string name_;
  std::string message_;
  std::optional<std::string> value_;
};

// An operation was asked for in a state that does not allow it.
class StateError : public ZelvaneException {
 public:
  explicit StateError(std::string message) : ZelvaneException("Bad state: " + message), message_(std::move(message)) {}
  const std::string& message() const { return message_; }

 private:
  std::string message_;
};

}  // namespace zelvane
