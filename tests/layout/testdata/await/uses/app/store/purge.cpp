// A false purge answer adds one; the lock release is awaited only while that lock is held.
QCoro::Task<int> purge(Store& store, std::string user) {
  int failed = 0;
  if (!co_await store.purge(user)) ++failed;
  if (store.holdsTheAccountClosureLockOf(user, "the account-closure lock") &&
      co_await store.releaseTheAccountClosureLock(toName(user, "lock"))) {
    ++failed;
  }
  co_return failed;
}
