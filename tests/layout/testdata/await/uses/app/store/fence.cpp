// The fence is awaited first, so a fenced user never reaches the write.
QCoro::Task<void> write(Store& store, std::string user) {
  if (co_await store.isFenced(user)) throw StateError("fenced");
  co_await store.write(user);
}
