/*
 * Records the answers a handler gives into a block shared with the test, and turns the exception a
 * routine throws into a text with its category in front.
 */
#include "runner/channel_test_support.h"

namespace zelvane {

void RecordingMethodResult::success(ChannelValue value) {
  // Counted, not just flagged, so a handler that answers twice can be told from one that answers
  // once; the later answer overwrites the kind.
  ++answer_->answers;
  answer_->kind = RecordedAnswer::Kind::success;
  answer_->value = std::move(value);
}

void RecordingMethodResult::error(std::string code, std::string message, ChannelValue details) {
  ++answer_->answers;
  answer_->kind = RecordedAnswer::Kind::error;
  answer_->code = std::move(code);
  answer_->message = std::move(message);
  answer_->details = std::move(details);
}

void RecordingMethodResult::notImplemented() {
  ++answer_->answers;
  answer_->kind = RecordedAnswer::Kind::notImplemented;
}

std::string failureOf(const std::function<void()>& routine) {
  try {
    routine();
  } catch (const std::invalid_argument& error) {
    return std::string("invalid_argument: ") + error.what();
  } catch (const std::logic_error& error) {
    return std::string("logic_error: ") + error.what();
  } catch (const std::runtime_error& error) {
    return std::string("runtime_error: ") + error.what();
  } catch (const std::exception& error) {
    return std::string("other: ") + error.what();
  }
  return "";
}

}  // namespace zelvane
