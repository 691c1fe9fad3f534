// Throws for a fenced user before reading, then writes back any value found, and finally releases
// or waits.
QCoro::Task<void> write(Store& store, std::string user) {
  const bool fenced = co_await store.isFenced(user);
  if (fenced) throw StateError("fenced");
  if (std::optional<std::string> found = co_await store.read(user)) co_await store.write(*found);
  if (store.held(user)) co_return co_await store.release(user);
  while (co_await store.busy(user)) co_await store.wait();
}
