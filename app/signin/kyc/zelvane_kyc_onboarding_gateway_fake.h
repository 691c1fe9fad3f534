// The test gateway of the onboarding screen: one "runtime" session that a
// test can sign out or replace, continuations pinned to the session they were
// opened for (current only while it is still the held session and they are
// open, as the runtime's are), and server answers the test scripts per call.
#pragma once

#include <QCoroTask>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/core/errors.h"
#include "app/signin/kyc/zelvane_kyc_onboarding_gateway.h"

namespace zelvane {

class ScriptedKycOnboardingGateway final : public ZelvaneKycOnboardingGateway,
                                           public std::enable_shared_from_this<ScriptedKycOnboardingGateway> {
 public:
  using StartAnswer = std::function<QCoro::Task<KycProviderSession>(const std::string& key)>;
  using ProfileAnswer = std::function<QCoro::Task<KycProfile>()>;

  struct StartCall {
    std::string idempotencyKey;
    std::string localeTag;
    std::string userId;
    std::string token;
  };

  explicit ScriptedKycOnboardingGateway(std::optional<ZelvaneRuntimeSession> session) : session_(std::move(session)) {}

  // The held session goes (a sign-out) or becomes another one.
  void replaceSession(std::optional<ZelvaneRuntimeSession> session) {
    session_ = std::move(session);
    ++epoch_;
  }

  QCoro::Task<std::optional<ZelvaneRuntimeSession>> ensureBootstrapped() override {
    ++bootstraps;
    co_return std::optional<ZelvaneRuntimeSession>(session_);
  }

  std::shared_ptr<ZelvaneKycSessionContinuation> beginContinuation(const ZelvaneRuntimeSession& session) override {
    if (!session_ || !session_->sameTokenInstance(session)) return nullptr;
    ++opened;
    return std::make_shared<Continuation>(shared_from_this(), epoch_);
  }

  // Answers of the next calls, in order; without one a call fails.
  std::deque<StartAnswer> startAnswers;
  std::deque<ProfileAnswer> profileAnswers;

  std::vector<StartCall> starts;
  int profileReads = 0;
  int bootstraps = 0;
  int opened = 0;
  int closed = 0;

 private:
  class Continuation final : public ZelvaneKycSessionContinuation {
   public:
    Continuation(std::shared_ptr<ScriptedKycOnboardingGateway> gateway, int epoch)
        : gateway_(std::move(gateway)), epoch_(epoch) {}
    std::optional<ZelvaneRuntimeSession> currentSession() const override {
      if (closed_ || gateway_->epoch_ != epoch_) return std::nullopt;
      return gateway_->session_;
    }
    void close() override {
      if (!closed_) ++gateway_->closed;
      closed_ = true;
    }
    QCoro::Task<KycProviderSession> kycStart(std::string idempotencyKey, std::string localeTag) override {
      const std::optional<ZelvaneRuntimeSession> session = requireSession();
      gateway_->starts.push_back({idempotencyKey, localeTag, session->userId(), session->sessionToken()});
      if (gateway_->startAnswers.empty()) throw StateError("No scripted start.");
      StartAnswer answer = std::move(gateway_->startAnswers.front());
      gateway_->startAnswers.pop_front();
      co_return co_await answer(idempotencyKey);
    }
    QCoro::Task<KycProfile> getKycProfile() override {
      requireSession();
      ++gateway_->profileReads;
      if (gateway_->profileAnswers.empty()) throw StateError("No scripted profile.");
      ProfileAnswer answer = std::move(gateway_->profileAnswers.front());
      gateway_->profileAnswers.pop_front();
      co_return co_await answer();
    }

   private:
    std::optional<ZelvaneRuntimeSession> requireSession() const {
      std::optional<ZelvaneRuntimeSession> session = currentSession();
      if (!session) throw StateError("Initialization session continuation is no longer current.");
      return session;
    }
    std::shared_ptr<ScriptedKycOnboardingGateway> gateway_;
    int epoch_;
    bool closed_ = false;
  };

  std::optional<ZelvaneRuntimeSession> session_;
  int epoch_ = 0;
};

}  // namespace zelvane
