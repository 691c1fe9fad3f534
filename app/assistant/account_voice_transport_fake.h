// A scripted voice transport for tests, on virtual time: each step waits its
// scripted time on the scheduler, then succeeds or fails as scripted. What a
// transport did stays readable after it was released (FakeAccountVoiceLine),
// and the test sends captions and failures through it.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/assistant/account_voice_transport.h"
#include "app/core/async/scheduler.h"

namespace zelvane {

// One transport's observable side.
struct FakeAccountVoiceLine {
  std::vector<std::string> calls;  // "prepare", "offer", "connect <sdp>", "enable mic=on|off", "dispose"
  bool microphoneOn = false;
  bool speakerOn = false;
  int releases = 0;  // disposals that released something
  // Keyed by id, and ids only grow, so listeners are called in the order they were added.
  std::map<int, AccountVoiceTransport::CaptionListener> captionListeners;
  std::map<int, AccountVoiceTransport::FailureListener> failureListeners;
  // Shared by both maps: a caption listener may get 1 and the next failure listener 2, so one id
  // never names two listeners.
  int nextId = 1;

  void caption(const AccountCaptionEvent& event) const {
    // Iterates over a copy, because a listener may remove itself or dispose the transport, which
    // would invalidate iterators into the live map.
    const auto listeners = captionListeners;
    for (const auto& [id, listener] : listeners) listener(event);
  }
  void failure(AccountAssistantFailure failure) const {
    const auto listeners = failureListeners;
    for (const auto& [id, listener] : listeners) listener(failure);
  }
};

struct FakeAccountVoiceScript {
  Duration stepTakes{0};  // each of prepare, offer, connect, enable
  std::optional<AccountAssistantFailure> prepareFails;
  std::optional<AccountAssistantFailure> offerFails;
  std::optional<AccountAssistantFailure> connectFails;
  std::optional<AccountAssistantFailure> enableFails;
  std::string offerSdp = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nm=audio 9 UDP/TLS/RTP/SAVPF 111\r\n";
};

class FakeAccountVoiceTransport final : public AccountVoiceTransport {
 public:
  FakeAccountVoiceTransport(Scheduler& scheduler, std::shared_ptr<FakeAccountVoiceLine> line,
                            FakeAccountVoiceScript script)
      : scheduler_(scheduler), line_(std::move(line)), script_(std::move(script)) {}

  QCoro::Task<void> prepare() override {
    // prepared_ is set only after the step succeeds, so a scripted prepare failure also makes a
    // later offer fail with permission.
    co_await step("prepare", script_.prepareFails);
    prepared_ = true;
  }
  QCoro::Task<std::string> offer() override {
    // Thrown before step(), so an offer without a capture leaves no entry in calls.
    if (!prepared_) throw AccountAssistantException(AccountAssistantFailure::permission);
    co_await step("offer", script_.offerFails);
    co_return script_.offerSdp;
  }
  QCoro::Task<void> connect(std::string answerSdp) override {
    co_await step("connect " + answerSdp, script_.connectFails);
  }
  QCoro::Task<void> enable(bool microphoneOn) override {
    if (disposed_) throw AccountAssistantException(AccountAssistantFailure::connection);
    co_await step(std::string("enable mic=") + (microphoneOn ? "on" : "off"), script_.enableFails);
    line_->microphoneOn = microphoneOn;
    // The speaker goes on whatever microphoneOn says; a muted start still plays remote audio.
    line_->speakerOn = true;
  }
  void muteImmediately() override {
    line_->microphoneOn = false;
    line_->speakerOn = false;
  }
  void muteMicrophoneImmediately() override { line_->microphoneOn = false; }
  QCoro::Task<void> dispose() override {
    if (disposed_) co_return;
    // Set before the release work, so a repeated dispose adds no call and releases never exceeds 1
    // for a transport.
    disposed_ = true;
    line_->calls.push_back("dispose");
    line_->microphoneOn = false;
    line_->speakerOn = false;
    // Dropping the listeners here is what keeps later caption() and failure() calls on the line
    // from reaching anyone.
    line_->captionListeners.clear();
    line_->failureListeners.clear();
    ++line_->releases;
  }

  int addCaptionListener(CaptionListener listener) override {
    const int id = line_->nextId++;
    line_->captionListeners.emplace(id, std::move(listener));
    return id;
  }
  void removeCaptionListener(int id) override { line_->captionListeners.erase(id); }
  int addFailureListener(FailureListener listener) override {
    const int id = line_->nextId++;
    line_->failureListeners.emplace(id, std::move(listener));
    return id;
  }
  void removeFailureListener(int id) override { line_->failureListeners.erase(id); }

 private:
  // Waits first, then records, then fails. With stepTakes at 50 ms, "prepare" appears in calls
  // once virtual time has advanced 50 ms, and it appears even if the step then throws. With zero,
  // the scheduler is not involved.
  QCoro::Task<void> step(std::string name, std::optional<AccountAssistantFailure> fails) {
    if (script_.stepTakes.count() > 0) co_await scheduler_.sleepFor(script_.stepTakes);
    line_->calls.push_back(std::move(name));
    if (fails) throw AccountAssistantException(*fails);
  }

  Scheduler& scheduler_;
  // Shared with the test, so the record outlives the transport.
  std::shared_ptr<FakeAccountVoiceLine> line_;
  FakeAccountVoiceScript script_;
  bool prepared_ = false;
  bool disposed_ = false;
};

// The factory: every transport it makes follows `script` and leaves its line in `lines`.
class FakeAccountVoiceTransports {
 public:
  explicit FakeAccountVoiceTransports(Scheduler& scheduler) : scheduler_(scheduler) {}

  FakeAccountVoiceScript script;
  std::vector<std::shared_ptr<FakeAccountVoiceLine>> lines;

  // Needs at least one transport made by the factory; on an empty vector back() is undefined.
  FakeAccountVoiceLine& last() { return *lines.back(); }

  AccountVoiceTransportFactory factory() {
    // Captures this, so the object must outlive the returned factory. The script is copied at each
    // call: changing it affects transports made afterwards, not existing ones.
    return [this]() -> std::unique_ptr<AccountVoiceTransport> {
      lines.push_back(std::make_shared<FakeAccountVoiceLine>());
      return std::make_unique<FakeAccountVoiceTransport>(scheduler_, lines.back(), script);
    };
  }

 private:
  Scheduler& scheduler_;
};

}  // namespace zelvane
