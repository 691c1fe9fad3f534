// The commands zelvane-local-services reads with --commands-on-stdin: the
// reading of a command line, and the reading of lines from a descriptor as
// they come.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <functional>
#include <string>
#include <variant>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "tools/local_services/local_services_commands.h"

namespace zelvane {
namespace {

const std::string kUnknown =
    "unknown command (the commands are fail-next, retain-for-release, end-retention, recovery-grace and network)";

// The accepted and refused lines together pin the order of the checks: the kind of answer, then
// the count, the status and the error text. A line that stops early is refused for the first part
// it lacks, so "fail-next package-store" names the count and "fail-next package-store 1 422" the
// error text.
TEST(LocalServicesCommandsTest, ReadsAFailNextOfPackageStoresAndRefusesEverythingElse) {
  using FailNext = LocalServicesFailNextStore;
  struct Case {
    const char* line;
    // A refusal is the string alternative of the variant, so one comparison covers both outcomes:
    // a text never equals a command, whatever it holds.
    LocalServicesCommand expected;
  };
  // One space ends a word and a second one belongs to what follows. In "2 400  padded" the error
  // therefore keeps a leading space, while in "fail-next  package-store" the second word is empty
  // and the line is refused. Numbers are checked by their spelling as well as their value: "00001"
  // and "+1" are refused although both would read as 1.
  const std::vector<Case> cases = {
      {"fail-next package-store 1 422 invalid_request", FailNext{1, 422, "invalid_request"}},
      // The error text is the rest of the line, spaces and all.
      {"fail-next package-store 1000 599 Z7 package uploads are not enabled",
       FailNext{1000, 599, "Z7 package uploads are not enabled"}},
      {"fail-next package-store 2 400  padded", FailNext{2, 400, " padded"}},
      {"", kUnknown},
      {"fail-next-package-store 1 422 x", kUnknown},
      {"FAIL-NEXT package-store 1 422 x", kUnknown},
      {"fail-next package-list 1 422 x", std::string("fail-next scripts package-store answers only")},
      {"fail-next", std::string("fail-next scripts package-store answers only")},
      {"fail-next  package-store 1 422 x", std::string("fail-next scripts package-store answers only")},
      {"fail-next package-store 0 422 x", std::string("the count is a whole number from 1 to 1000")},
      {"fail-next package-store 1001 422 x", std::string("the count is a whole number from 1 to 1000")},
      {"fail-next package-store -1 422 x", std::string("the count is a whole number from 1 to 1000")},
      {"fail-next package-store +1 422 x", std::string("the count is a whole number from 1 to 1000")},
      {"fail-next package-store 00001 422 x", std::string("the count is a whole number from 1 to 1000")},
      {"fail-next package-store", std::string("the count is a whole number from 1 to 1000")},
      {"fail-next package-store 1 399 x", std::string("the status is a whole number from 400 to 599")},
      {"fail-next package-store 1 600 x", std::string("the status is a whole number from 400 to 599")},
      {"fail-next package-store 1 42x x", std::string("the status is a whole number from 400 to 599")},
      {"fail-next package-store 1 422", std::string("the error text is missing")},
      {"fail-next package-store 1 422 ", std::string("the error text is missing")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(parseLocalServicesCommand(c.line), c.expected);
  }
}

TEST(LocalServicesCommandsTest, ReadsTheRetentionOfABeneficiaryForARelease) {
  struct Case {
    const char* line;
    LocalServicesCommand expected;
  };
  const std::string id = "b0000000-0000-4000-8000-000000000001";
  const std::string malformed = "the beneficiary id is a canonical lower-case UUID";
  // Both commands give the same type and differ only in the flag. What follows the first space
  // must be the id and nothing else, so an extra space before or after it makes it malformed.
  const std::vector<Case> cases = {
      {"retain-for-release b0000000-0000-4000-8000-000000000001", LocalServicesRetention{id, true}},
      {"end-retention b0000000-0000-4000-8000-000000000001", LocalServicesRetention{id, false}},
      {"retain-for-release B0000000-0000-4000-8000-000000000001", malformed},
      {"retain-for-release b0000000-0000-4000-8000-000000000001 ", malformed},
      {"retain-for-release  b0000000-0000-4000-8000-000000000001", malformed},
      {"retain-for-release", malformed},
      {"end-retention anna", malformed},
      {"retain b0000000-0000-4000-8000-000000000001", kUnknown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(parseLocalServicesCommand(c.line), c.expected);
  }
}

TEST(LocalServicesCommandsTest, ReadsTheNetworkTheServicesPlay) {
  using Network = LocalServicesPortRelay::Network;
  struct Case {
    const char* line;
    LocalServicesCommand expected;
  };
  const std::string refusal = "the network is open, silent, refused or answers-lost";
  // The first word is compared whole, so "networks" is an unknown command, and the name must match
  // exactly: a trailing or doubled space is enough for the refusal.
  const std::vector<Case> cases = {
      {"network open", LocalServicesNetwork{Network::open}},
      {"network silent", LocalServicesNetwork{Network::silent}},
      {"network refused", LocalServicesNetwork{Network::refused}},
      {"network answers-lost", LocalServicesNetwork{Network::answersLost}},
      {"network", refusal},
      {"network down", refusal},
      {"network silent ", refusal},
      {"network  open", refusal},
      {"networks open", kUnknown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(parseLocalServicesCommand(c.line), c.expected);
  }
}

// Turns the event loop until `done` holds or 5 s pass.
bool turnUntil(const std::function<bool()>& done) {
  // Lines are delivered from the event loop, so waiting has to turn it; a plain sleep would leave
  // the descriptor unread.
  QElapsedTimer timer;
  timer.start();
  while (!done() && timer.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  // Asks once more, so that a condition met in the last turn before the limit still counts.
  return done();
}

// Lines split as they come (several in one write, one across two writes);
// at the end of the input it stops, dropping a last line without its end,
// and gives the descriptor its blocking reads back when it goes.
TEST(LocalServicesCommandInputTest, HandsOnEachLineAsItComesAndStopsAtTheEnd) {
  int ends[2] = {-1, -1};
  ASSERT_EQ(::pipe(ends), 0);
  std::vector<std::string> lines;
  {
    LocalServicesCommandInput input(ends[0], [&lines](std::string_view line) { lines.emplace_back(line); });
    EXPECT_NE(::fcntl(ends[0], F_GETFL) & O_NONBLOCK, 0);
    // Holds two finished lines, "first" and an empty one, and the start of a third that must be
    // held back until its end comes.
    const std::string first = "first\n\nsecond hal";
    ASSERT_EQ(::write(ends[1], first.data(), first.size()), static_cast<ssize_t>(first.size()));
    ASSERT_TRUE(turnUntil([&] { return lines.size() == 2; }));
    EXPECT_EQ(lines, (std::vector<std::string>{"first", ""}));
    // Finishes the held "second hal" to "second half" and leaves "unended" without an end.
    const std::string second = "f\nunended";
    ASSERT_EQ(::write(ends[1], second.data(), second.size()), static_cast<ssize_t>(second.size()));
    ASSERT_TRUE(turnUntil([&] { return lines.size() == 3; }));
    EXPECT_EQ(lines.back(), "second half");
    ::close(ends[1]);
    // Closing the only write end is what lets the reader see the end of the input.
    ASSERT_TRUE(turnUntil([&] { return input.ended(); }));
    // One more turn gives a wrongly delivered "unended" the chance to show up before the count is
    // checked.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_EQ(lines.size(), 3u);
  }
  // Also shows that the descriptor is still open: on a closed one fcntl returns -1, whose bits
  // include O_NONBLOCK, and the check would fail.
  EXPECT_EQ(::fcntl(ends[0], F_GETFL) & O_NONBLOCK, 0);
  ::close(ends[0]);
  EXPECT_THROW(LocalServicesCommandInput(ends[0], [](std::string_view) {}), std::runtime_error);
}

}  // namespace
}  // namespace zelvane
