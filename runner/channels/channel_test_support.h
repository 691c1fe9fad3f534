// Helpers of the runner's tests: a method result that records the one answer
// a handler gives, to read it directly on the runner's side; the reason a
// routine fails with; an independent ECDH; whole-file reads and writes.
#pragma once

#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "app/core/bytes.h"
#include "runner/channels/in_process_messenger.h"

namespace zelvane {

struct RecordedAnswer {
  enum class Kind { none, success, error, notImplemented } kind = Kind::none;
  int answers = 0;
  ChannelValue value;  // success
  std::string code;    // error
  std::string message;
  ChannelValue details;
};

class RecordingMethodResult final : public MethodResult {
 public:
  explicit RecordingMethodResult(std::shared_ptr<RecordedAnswer> answer) : answer_(std::move(answer)) {}
  void success(ChannelValue value) override;
  void error(std::string code, std::string message, ChannelValue details) override;
  void notImplemented() override;

 private:
  std::shared_ptr<RecordedAnswer> answer_;
};

// The answer `handler` gives to one call.
template <typename Handler>
RecordedAnswer answerOf(Handler&& handler, std::string method, ChannelValue arguments = {}) {
  auto answer = std::make_shared<RecordedAnswer>();
  handler(NativeMethodCall{std::move(method), std::move(arguments)}, std::make_unique<RecordingMethodResult>(answer));
  return *answer;
}

// One call of a table of channel cases.
struct ChannelCallCase {
  const char* name;
  std::string method;
  ChannelValue arguments;
};

// Expects the answer to be the one error `code` / `message` with null details, given once.
void expectFixedError(const RecordedAnswer& answer, const std::string& code, const std::string& message,
                      const std::string& name);

// A P-256 key pair made and used with OpenSSL alone, apart from the code
// under test, to check the runner's ECDH against.
class IndependentEcdhPeer {
 public:
  IndependentEcdhPeer();
  ~IndependentEcdhPeer();
  IndependentEcdhPeer(const IndependentEcdhPeer&) = delete;
  IndependentEcdhPeer& operator=(const IndependentEcdhPeer&) = delete;

  const Bytes& x() const { return x_; }
  const Bytes& y() const { return y_; }
  // The x-coordinate (big-endian) of this key's private scalar times the point (x, y).
  Bytes sharedSecretWith(const Bytes& x, const Bytes& y) const;

 private:
  void* key_;  // EVP_PKEY
  Bytes x_;
  Bytes y_;
};

// How a routine failed: "invalid_argument: <reason>", "runtime_error: <reason>",
// "logic_error: <reason>", "other: <text>", or "" when it did not fail.
std::string failureOf(const std::function<void()>& routine);

Bytes readFileBytes(const std::filesystem::path& file);
void writeFileBytes(const std::filesystem::path& file, const Bytes& content);
// The permission bits of a path (not followed when it is a link).
unsigned fileModeOf(const std::filesystem::path& path);

}  // namespace zelvane
