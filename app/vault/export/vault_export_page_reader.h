// Reads a listing one page ahead: as soon as the caller takes a page, the
// next one is requested and read (on the caller's event loop, with whatever
// the generator does per page) while the caller works on the one in hand.
// At most one page waits besides the one taken, so the memory held is that
// of two pages.
//
// The listing's own checks and failures are unchanged: a failure passes at
// the next() that would have answered its page, in listing order, and the
// listing then ends.
#pragma once

#include <exception>
#include <memory>
#include <optional>
#include <utility>

#include <QCoroAsyncGenerator>
#include <QCoroTask>

namespace zelvane {

template <typename Page>
class VaultExportPageReader {
 public:
  explicit VaultExportPageReader(QCoro::AsyncGenerator<Page> pages)
      : state_(std::make_shared<State>(std::move(pages))) {}
  // A page still in flight finishes on its own (it keeps the generator
  // alive until then); settle() first to end the listing at once.
  ~VaultExportPageReader() = default;
  VaultExportPageReader(const VaultExportPageReader&) = delete;
  VaultExportPageReader& operator=(const VaultExportPageReader&) = delete;

  // The next page, none once the listing has ended; the listing's failure
  // passes here. Starts reading the page after it.
  QCoro::Task<std::optional<Page>> next() {
    if (ended_) co_return std::nullopt;
    if (!ahead_) ahead_.emplace(fetch(state_));
    QCoro::Task<std::optional<Page>> current = std::move(*ahead_);
    ahead_.reset();
    std::optional<Page> page;
    std::exception_ptr failure;
    try {
      page = co_await std::move(current);
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure || !page) {
      ended_ = true;
      if (failure) std::rethrow_exception(failure);
      co_return std::nullopt;
    }
    ahead_.emplace(fetch(state_));
    co_return page;
  }

  // Waits for the page in flight, if any, and drops it (its failure too):
  // nothing of the listing runs afterwards and next() answers none.
  QCoro::Task<void> settle() {
    ended_ = true;
    if (!ahead_) co_return;
    QCoro::Task<std::optional<Page>> pending = std::move(*ahead_);
    ahead_.reset();
    try {
      co_await std::move(pending);
    } catch (...) {
    }
  }

 private:
  struct State {
    explicit State(QCoro::AsyncGenerator<Page> generator) : pages(std::move(generator)) {}
    QCoro::AsyncGenerator<Page> pages;
    typename QCoro::AsyncGenerator<Page>::iterator at{nullptr};
    bool started = false;
  };

  // The state is shared with the fetch, so a reader that goes while a page
  // is in flight does not take the generator from under it.
  static QCoro::Task<std::optional<Page>> fetch(std::shared_ptr<State> state) {
    if (!state->started) {
      state->started = true;
      state->at = co_await state->pages.begin();
    } else {
      co_await ++state->at;
    }
    if (state->at == state->pages.end()) co_return std::nullopt;
    // The generator is done with the page it yielded: taken, not copied.
    co_return std::move(*state->at);
  }

  std::shared_ptr<State> state_;
  std::optional<QCoro::Task<std::optional<Page>>> ahead_;
  bool ended_ = false;
};

}  // namespace zelvane
