// One order for the rotations of the device-bound session's token and the
// requests that carry its tokens. The server replaces the token at every
// rotation (the activity request that renews the lease) and refuses the old
// one from then on, so a request must not be sent with a token while a
// rotation of it may be in flight:
//
// - a rotation starts once the requests already sent have been answered, and
//   runs until its holder lets it go (once the rotated token is installed);
// - a request that comes while a rotation runs is sent after it, and sends
//   the token current then: a token that a rotation replaced becomes the
//   token it was rotated into (and so on, for later rotations);
// - turns are given in the order they were asked for, so a stream of
//   requests never holds a rotation back for ever, nor rotations requests.
//
// Everything runs on the UI thread. A turn that can be given at once is given
// inside the call; one that waits is handed over from the event loop.
#pragma once

#include <QCoroTask>

#include <memory>
#include <string>

namespace zelvane {

class ZelvaneSessionRequestOrder {
 public:
  enum class TurnKind { request, rotation };

  // A turn that was given; the next turns may go once it is dropped.
  class Turn {
   public:
    ~Turn();
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;
    TurnKind kind() const { return kind_; }

   private:
    friend class ZelvaneSessionRequestOrder;
    struct State;
    Turn(std::shared_ptr<State> state, TurnKind kind);
    std::shared_ptr<State> state_;
    TurnKind kind_;
  };

  ZelvaneSessionRequestOrder();
  ZelvaneSessionRequestOrder(const ZelvaneSessionRequestOrder&) = delete;
  ZelvaneSessionRequestOrder& operator=(const ZelvaneSessionRequestOrder&) = delete;

  // A request's turn: after every rotation asked for before it.
  QCoro::Task<std::shared_ptr<Turn>> enterRequest();
  // A rotation's turn: after every request and rotation asked for before it.
  QCoro::Task<std::shared_ptr<Turn>> enterRotation();
  // Completes once every rotation asked for before it has ended.
  QCoro::Task<void> awaitEarlierRotations();

  // A rotation replaced `previous` with `next`.
  void recordRotation(const std::string& previous, const std::string& next);
  // The token to send for `token`: the newest one of the rotations that
  // started from it, or `token` itself.
  std::string currentTokenOf(const std::string& token) const;

  // For tests: whether a rotation runs, and how many requests are in flight.
  bool rotating() const;
  int requestsInFlight() const;

 private:
  struct Awaiter;
  using State = Turn::State;
  static QCoro::Task<std::shared_ptr<Turn>> enter(std::shared_ptr<State> state, TurnKind kind);

  std::shared_ptr<State> state_;
};

}  // namespace zelvane
