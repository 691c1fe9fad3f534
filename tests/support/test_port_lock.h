// Fixed 127.0.0.1 ports that a test's servers listen on, held by one test
// process at a time. CTest runs tests side by side, and two tests given the
// same ports would fail on a taken port: each process takes a lock file per
// port (in the system's temporary folder, so every test run on the machine
// takes part) before its servers bind, and lets it go once they are gone,
// so such tests take turns. The locks are taken in ascending port order and
// a wait ends after `wait` with StateError naming the port.
//
// Within one process a port is counted, not locked again: a second hold of
// a port the process holds goes on at once (a test that starts a second copy
// of a program on its ports to see it refused).
//
//   TestPortLock ports(27360, 4);  // 27360 to 27363, until `ports` goes
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

namespace zelvane::test {

class TestPortLock {
 public:
  TestPortLock(std::uint16_t firstPort, int count, std::chrono::milliseconds wait = std::chrono::minutes(4));
  ~TestPortLock();
  TestPortLock(const TestPortLock&) = delete;
  TestPortLock& operator=(const TestPortLock&) = delete;

 private:
  void release();

  std::vector<std::uint16_t> held_;
};

}  // namespace zelvane::test
