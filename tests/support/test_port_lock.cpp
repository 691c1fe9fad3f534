/*
 * Holds ports through an exclusive flock on one file per port, plus a process-wide table that
 * counts the holds of each port. The constructor and the destructor change both under one mutex,
 * so count and lock agree. The first hold of a port locks its file, later ones raise the count,
 * and the hold that brings it to zero closes the descriptor, which drops the lock.
 */
#include "tests/support/test_port_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "app/core/errors.h"

namespace zelvane::test {
namespace {

struct HeldPort {
  int descriptor = -1;
  int holds = 0;
};

std::mutex& heldMutex() {
  static std::mutex mutex;
  return mutex;
}

std::map<std::uint16_t, HeldPort>& heldPorts() {
  static std::map<std::uint16_t, HeldPort> ports;
  return ports;
}

std::filesystem::path lockFolder() {
  std::filesystem::path folder = std::filesystem::temp_directory_path() / "zelvane-test-ports";
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  // Every user of the machine's test runs shares the folder's locks.
  ::chmod(folder.c_str(), 01777);
  return folder;
}

// The descriptor holding the port's lock, once it is free.
int lockPort(std::uint16_t port, std::chrono::steady_clock::time_point until) {
  const std::filesystem::path file = lockFolder() / (std::to_string(port) + ".lock");
  const int descriptor = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (descriptor < 0) throw StateError("cannot open the lock of test port " + std::to_string(port));
  // Polled with LOCK_NB because a blocking flock has no timeout. The first try comes before the
  // deadline check, so a free port is taken even with a wait of zero.
  while (::flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK && errno != EINTR) {
      ::close(descriptor);
      throw StateError("cannot lock test port " + std::to_string(port));
    }
    if (std::chrono::steady_clock::now() >= until) {
      ::close(descriptor);
      throw StateError("test port " + std::to_string(port) + " stayed held by another test");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return descriptor;
}

}  // namespace

TestPortLock::TestPortLock(std::uint16_t firstPort, int count, std::chrono::milliseconds wait) {
  // One deadline for all ports together, not one for each.
  const auto until = std::chrono::steady_clock::now() + wait;
  std::lock_guard<std::mutex> guard(heldMutex());
  for (int offset = 0; offset < count; ++offset) {
    const auto port = static_cast<std::uint16_t>(firstPort + offset);
    HeldPort& held = heldPorts()[port];
    if (held.holds == 0) {
      try {
        held.descriptor = lockPort(port, until);
      } catch (...) {
        // No destructor runs after a throwing constructor, so the entry just made and the ports
        // already taken are given back here.
        heldPorts().erase(port);
        release();
        throw;
      }
    }
    ++held.holds;
    held_.push_back(port);
  }
}

TestPortLock::~TestPortLock() {
  std::lock_guard<std::mutex> guard(heldMutex());
  release();
}

// The caller holds heldMutex(), which cannot be locked twice by one thread.
void TestPortLock::release() {
  for (const std::uint16_t port : held_) {
    auto found = heldPorts().find(port);
    if (found == heldPorts().end()) continue;
    if (--found->second.holds == 0) {
      ::close(found->second.descriptor);
      heldPorts().erase(found);
    }
  }
  held_.clear();
}

}  // namespace zelvane::test
