/*
 * Drives the block, the worker and the trace with fixed input and compares slots, flags and whole
 * lines with literal numbers. The export's cases work on blocks of their own. The trace's cases
 * use a fixture that captures the worker's function and runs it on the test's thread, with a clock
 * that moves only when the worker sleeps, so 904 seconds pass at once. The last test uses the
 * process-wide trace, whose block stays once made, so it checks for the absent block before it
 * calls Start.
 */
#include "runner/admission/admission_progress.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "app/auth/lifecycle/windows_pairing_admission_controller.h"

namespace zelvane {
namespace {

// The fields stand in the order of the export's parameters, so {5, 5, 2, 0, 0} reads as checkpoint
// 5, controller 5, attempt 2.
struct Call {
  std::uint32_t checkpoint, controller, attempt;
  std::uint64_t sequence;
  std::uint32_t flags;
};

// The export's table: calls into a fresh block, then the flags and the
// group B slots and c[3] that must hold (every other slot stays 0).
TEST(AdmissionProgressExport, RecordsAcceptsAndRefusesAsItsTableSays) {
  struct Case {
    const char* name;
    std::vector<Call> calls;
    // The whole flags word, compared for equality, so an unexpected extra bit fails the case too.
    std::uint32_t flags;
    std::vector<std::pair<int, std::uint64_t>> d;
    std::uint32_t mismatches;
  };
  // Flags add up over the calls of a case: 1 | 64 means that one call was recorded and another
  // refused. The invalid values sit right at the edges: checkpoints 0 and 47 around 1 to 46, kind
  // 13 after 12, method 8 after 7.
  const Case cases[] = {
      {"checkpoint 29 is invalid", {{29, 1, 0, 0, 0}}, 32, {}, 0},
      {"checkpoint 0 is invalid", {{0, 1, 0, 0, 0}}, 32, {}, 0},
      {"checkpoint 47 is invalid", {{47, 1, 0, 0, 0}}, 32, {}, 0},
      {"flags 0xD000 are invalid", {{1, 1, 0, 0, 0x0000D000}}, 32, {}, 0},
      {"flags 0x01000000 are invalid", {{1, 1, 0, 0, 0x01000000}}, 32, {}, 0},
      {"kind field 13 is invalid", {{1, 1, 0, 0, 13u << 16}}, 32, {}, 0},
      {"method field 8 is invalid", {{1, 1, 0, 0, 8u << 20}}, 32, {}, 0},
      {"controller 0 is invalid", {{1, 0, 0, 0, 0}}, 32, {}, 0},
      {"checkpoint 1 records the controller", {{1, 5, 0, 0, 0x00210007}}, 1, {{0, 5}, {7, 0x00210007}}, 0},
      {"a stale controller is rejected", {{1, 5, 0, 0, 0}, {1, 3, 0, 0, 7}}, 1 | 64, {{0, 5}}, 0},
      {"a newer controller takes over", {{1, 5, 0, 0, 0}, {1, 6, 0, 0, 7}}, 1, {{0, 6}, {7, 7}}, 0},
      {"another attempt is a mismatch", {{1, 5, 0, 0, 0}, {5, 5, 2, 0, 0}}, 1 | 64, {{0, 5}}, 1},
      {"another controller is a mismatch", {{1, 5, 0, 0, 0}, {32, 4, 0, 0, 0}, {2, 4, 1, 0, 0}}, 1 | 64, {{0, 5}}, 2},
      {"checkpoint 2 without attempt is rejected", {{2, 5, 0, 0, 0}}, 64, {}, 0},
      {"checkpoint 2 of an older attempt is rejected",
       {{2, 5, 3, 0, 0}, {2, 5, 2, 0, 0}},
       1 | 64,
       {{0, 5}, {1, 3}, {2, 2}, {3, 4}},
       0},
      {"balances of 32 over 34",
       {{32, 1, 0, 0, 0}, {32, 1, 0, 0, 0}, {34, 1, 0, 0, 0}},
       1,
       {{0, 1}, {9, 2}, {10, 1}, {11, 1}},
       0},
      {"the balance of 32 over 34 never goes below 0",
       {{32, 1, 0, 0, 0}, {32, 1, 0, 0, 0}, {34, 1, 0, 0, 0}, {34, 1, 0, 0, 0}, {34, 1, 0, 0, 0}},
       1,
       {{0, 1}, {9, 2}, {10, 3}, {11, 0}},
       0},
      {"balances of 36 over 37 and count of 35",
       {{36, 1, 0, 0, 0}, {36, 1, 0, 0, 0}, {37, 1, 0, 0, 0}, {35, 1, 0, 0, 0}},
       1,
       {{0, 1}, {12, 1}, {13, 2}, {14, 1}, {15, 1}},
       0},
      {"the stage mask of one attempt",
       {{2, 1, 1, 0, 0}, {7, 1, 1, 0, 0}, {12, 1, 1, 0, 0}},
       1,
       {{0, 1}, {1, 1}, {2, 12}, {3, 0x1084}},
       0},
      {"a new checkpoint 2 resets the mask",
       {{2, 1, 1, 0, 0}, {7, 1, 1, 0, 0}, {12, 1, 1, 0, 0}, {2, 1, 1, 0, 0}},
       1,
       {{0, 1}, {1, 1}, {2, 2}, {3, 4}},
       0},
      {"sequences of 33, 45 and 41; counts of 41 and 42",
       {{33, 1, 0, 9, 0}, {45, 1, 0, 11, 0}, {41, 1, 0, 13, 0}, {42, 1, 0, 99, 0}},
       1,
       {{0, 1}, {4, 9}, {5, 11}, {6, 13}, {19, 2}},
       0},
      {"checkpoint 40 counts and keeps the method",
       {{40, 1, 0, 0, 0x00320000}},
       1,
       {{0, 1}, {7, 0x00320000}, {8, 3}, {18, 1}},
       0},
      {"counts of 26 and 38; 26 is a stage",
       {{26, 1, 0, 0, 0}, {38, 1, 0, 0, 0}, {46, 1, 0, 0, 0}},
       1,
       {{0, 1}, {2, 26}, {3, std::uint64_t{1} << 26}, {16, 1}, {17, 1}},
       0},
  };
  for (const Case& c : cases) {
    // A fresh block for each case, since flags and counters are never reset.
    AdmissionProgressBlock block;
    for (const Call& call : c.calls) {
      RecordPairingProgress(block, call.checkpoint, call.controller, call.attempt, call.sequence, call.flags);
    }
    EXPECT_EQ(block.flags.load(), c.flags) << c.name;
    std::array<std::uint64_t, 20> expected{};
    for (const auto& [slot, value] : c.d) expected[slot] = value;
    for (int slot = 0; slot < 20; ++slot) EXPECT_EQ(block.d[slot].load(), expected[slot]) << c.name << " d" << slot;
    EXPECT_EQ(block.c3.load(), c.mismatches) << c.name;
    // Even after each case, refused calls included: a write that was opened has also been closed.
    EXPECT_EQ(block.wordB.load() % 2, 0u) << c.name;
  }
}

TEST(AdmissionProgressExport, LimitsAndStoppingLeaveTheBlockAsItIs) {
  AdmissionProgressBlock stopped;
  stopped.Stop();
  RecordPairingProgress(stopped, 1, 1, 0, 0, 0);
  // Not even a refusal bit is set, because the stopped mark is tested before the arguments.
  EXPECT_EQ(stopped.flags.load(), 0u);
  EXPECT_EQ(stopped.d[0].load(), 0u);

  AdmissionProgressBlock word;
  // The lowest value at which a write is refused. The word stays as it is, which shows that a
  // write that never opened does not raise it on leaving.
  word.wordB.store(0xFFFFFFFDu);
  RecordPairingProgress(word, 1, 1, 0, 0, 0);
  EXPECT_EQ(word.flags.load(), 16u);
  EXPECT_EQ(word.d[0].load(), 0u);
  EXPECT_EQ(word.wordB.load(), 0xFFFFFFFDu);

  AdmissionProgressBlock counter;
  // One full counter does not hold up the other: checkpoint 32 raises d[9] and d[11], so d[11]
  // still goes to 1 and the call counts as recorded.
  counter.d[9].store(0xFFFFFFFFu);
  RecordPairingProgress(counter, 32, 1, 0, 0, 0);
  EXPECT_EQ(counter.d[9].load(), 0xFFFFFFFFu);
  EXPECT_EQ(counter.d[11].load(), 1u);
  EXPECT_EQ(counter.flags.load(), 16u | 1u);

  AdmissionProgressBlock mismatches;
  // The first call records controller 5 and the second, with controller 6, is a mismatch. The full
  // count gives 16 for the limit and 64 for the refusal, but not 32.
  mismatches.c3.store(0xFFFFFFFFu);
  RecordPairingProgress(mismatches, 1, 5, 0, 0, 0);
  RecordPairingProgress(mismatches, 5, 6, 0, 0, 0);
  EXPECT_EQ(mismatches.c3.load(), 0xFFFFFFFFu);
  EXPECT_EQ(mismatches.flags.load(), 1u | 16u | 64u);
}

TEST(AdmissionProgressSnapshot, AGroupWrittenDuringTheReadIsTorn) {
  AdmissionProgressBlock block;
  block.n[0].store(1);
  block.wordA.store(3);  // a write under way
  block.flags.store(2);
  const AdmissionProgressSnapshot snapshot = ReadProgressSnapshot(block);
  // The word is 3 before and after the copy, so it is the odd value and not a change that makes
  // the group inconsistent.
  EXPECT_FALSE(snapshot.consistentA);
  EXPECT_TRUE(snapshot.consistentB);
  EXPECT_EQ(snapshot.flags, 2u + 8u);
  // The slots are copied even when the group is torn.
  EXPECT_EQ(snapshot.n[0], 1u);
  // The block's own flags are not changed by reading.
  EXPECT_EQ(block.flags.load(), 2u);
}

// A trace on a fake clock: the worker is captured instead of started and run
// on the test's thread; the sleeper moves the clock; the sink keeps the lines.
class AdmissionTraceTest : public ::testing::Test {
 protected:
  AdmissionTraceTest()
      : trace_(AdmissionTraceHost{
            [this] { return duplicate_; },
            [this](int fd) { closed_.push_back(fd); },
            [this](std::function<void(std::uint64_t)> work) {
              // Refusing drops the function, so work_ stays empty, as when no thread could be
              // created.
              if (!threadStarts_) return false;
              work_ = std::move(work);
              return true;
            },
            [this](int) { return io(); },
            [] { return std::uint64_t{321}; },
        }) {}

  // Separate from the constructor so that tests can also build a worker directly on the same
  // clock, sleeper and sink.
  AdmissionTraceIo io() {
    return AdmissionTraceIo{
        [this] { return clock_; },
        [this](std::uint64_t ms) {
          // The clock moves before onSleep_ runs, so a stop made there falls at the end of the
          // wait and the next line carries the later time.
          sleeps_.push_back(ms);
          clock_ += ms;
          if (onSleep_) onSleep_();
        },
        [this](const char* data, std::size_t size) -> long long {
          output_.emplace_back(data, size);
          // Reports one byte too few while output_ keeps the full text; the worker judges by the
          // count alone.
          return writeFails_ ? static_cast<long long>(size) - 1 : static_cast<long long>(size);
        },
    };
  }

  int duplicate_ = 9;
  bool threadStarts_ = true;
  bool writeFails_ = false;
  // Starts away from 0, so a line with "ms":0 proves that the start time is subtracted.
  std::uint64_t clock_ = 50'000;
  std::vector<std::uint64_t> sleeps_;
  std::vector<int> closed_;
  std::vector<std::string> output_;
  std::function<void()> onSleep_;
  std::function<void(std::uint64_t)> work_;
  // Declared last, so it is built after the members that its host functions reach through `this`
  // and is destroyed before them.
  AdmissionTrace trace_;
};

TEST_F(AdmissionTraceTest, WritesTheStartLineThenTheFinalLineAfterShutdown) {
  ASSERT_EQ(trace_.Start(77), 1u);
  ASSERT_TRUE(work_);
  AdmissionProgressBlock& block = *trace_.block();
  // Ends up as n[6] = 3, n[7] = 2, n[8] = 7 and n[11] = 2 in both lines, with n[9] and n[10] at 1
  // for one event begun and finished.
  trace_.RecordEvent(1, 3, 2, 7, 2);
  trace_.FinishEvent(1);
  trace_.RecordCall(1, 1);
  trace_.FinishCall(1);
  // Controller 4 goes to d[0] and is not compared with the bridge's id 1 in n[0]. The flags appear
  // in decimal as 2162695 in d[7].
  RecordPairingProgress(block, 1, 4, 0, 0, 0x00210007);
  // The window closes during the first wait.
  onSleep_ = [this] { trace_.Stop(1); };
  // The records were made before the worker runs, so the start line already holds them: coverage 3
  // is 1 for the export and 2 for the start. The final line adds 512 for the shutdown, giving 515.
  work_(4242);
  ASSERT_EQ(output_.size(), 2u);
  EXPECT_EQ(output_[0],
            "ZELVANE_WIN_ADMISSION_TRACE_V1 "
            "{\"v\":1,\"r\":0,\"kind\":0,\"ms\":0,\"pid\":321,\"ui\":77,\"worker\":4242,\"coverage\":3,\"ok\":[1,1],"
            "\"n\":[1,0,0,0,0,0,3,2,7,1,1,2,0,0,0,0,1,1,1,0],\"d\":[4,0,0,0,0,0,0,2162695,0,0,0,0,0,0,0,0,0,0,0,0],"
            "\"cb\":[0,0,0,0]}\n");
  EXPECT_EQ(output_[1],
            "ZELVANE_WIN_ADMISSION_TRACE_V1 "
            "{\"v\":1,\"r\":1,\"kind\":2,\"ms\":4000,\"pid\":321,\"ui\":77,\"worker\":4242,\"coverage\":515,\"ok\":[1,"
            "1],\"n\":[1,0,0,0,0,0,3,2,7,1,1,2,0,0,0,0,1,1,1,0],\"d\":[4,0,0,0,0,0,0,2162695,0,0,0,0,0,0,0,0,0,0,0,"
            "0],\"cb\":[0,0,0,0]}\n");
  EXPECT_EQ(sleeps_, std::vector<std::uint64_t>{4000});
  EXPECT_EQ(closed_, std::vector<int>{9});
  // Stopped: neither the bridge nor the export writes any more.
  trace_.RecordEvent(1, 9, 9, 0, 5);
  // Matches the recorded controller and attempt, so only the stopped mark keeps d[9] at 0.
  RecordPairingProgress(block, 32, 4, 0, 0, 0);
  EXPECT_EQ(block.n[6].load(), 3u);
  EXPECT_EQ(block.d[9].load(), 0u);
}

TEST_F(AdmissionTraceTest, TheWorkerEndsOnItsOwnAfter904Seconds) {
  ASSERT_EQ(trace_.Start(77), 1u);
  work_(4242);
  // Only the start and final lines: n[1] stays 0, so no wake-up writes a periodic one.
  ASSERT_EQ(output_.size(), 2u);
  EXPECT_NE(output_[1].find("{\"v\":1,\"r\":1,\"kind\":2,\"ms\":904000,"), std::string::npos) << output_[1];
  // 2 for the start and 256 for the spent budget; the loop sets the latter before it writes the
  // final line.
  EXPECT_NE(output_[1].find("\"coverage\":258,"), std::string::npos) << output_[1];
  // 904,000 ms in steps of 4000. At the last wake-up the lifetime is tested before another wait is
  // planned.
  EXPECT_EQ(sleeps_.size(), 226u);
  for (std::uint64_t ms : sleeps_) EXPECT_EQ(ms, 4000u);
  AdmissionProgressBlock& block = *trace_.block();
  EXPECT_TRUE(block.IsStopped());
  trace_.RecordEvent(1, 2, 1, 0, 3);
  EXPECT_EQ(block.n[9].load(), 0u);
}

TEST_F(AdmissionTraceTest, TheWriterKeepsTheLineBudgetAndTheWorkerKeepsRoomForTheFinalLine) {
  AdmissionProgressBlock block;
  AdmissionTraceWorker writer(block, io(), clock_, 1, 2, 3);
  // Fills the writer's limit with lines numbered 0 to 255; the next one is refused by the count,
  // far below the byte limit.
  for (int i = 0; i < 256; ++i) ASSERT_TRUE(writer.WriteTraceLine(1)) << i;
  EXPECT_FALSE(writer.WriteTraceLine(2));
  EXPECT_EQ(output_.size(), 256u);
  // Here 256 is the budget flag, not the number of lines.
  EXPECT_EQ(block.flags.load(), 256u);
  EXPECT_TRUE(block.IsStopped());
  EXPECT_NE(output_.back().find("\"r\":255,"), std::string::npos);

  // After 255 lines the worker leaves its loop and still writes the final line.
  output_.clear();
  AdmissionProgressBlock loop;
  AdmissionTraceWorker worker(loop, io(), clock_, 1, 2, 3);
  // One line short of the limit, so the loop ends at its first check, without a sleep, and the
  // final line becomes the 256th.
  for (int i = 0; i < 255; ++i) ASSERT_TRUE(worker.WriteTraceLine(1));
  worker.RunAfterStartLine();
  ASSERT_EQ(output_.size(), 256u);
  EXPECT_NE(output_.back().find("\"r\":255,\"kind\":2,"), std::string::npos);
  EXPECT_EQ(loop.flags.load(), 256u);
  EXPECT_TRUE(sleeps_.empty());
}

TEST_F(AdmissionTraceTest, TheWriterAndTheWorkerKeepTheByteBudgets) {
  AdmissionProgressBlock block;
  // Holds for the writer's two lines because the clock stands still and the line number, kind and
  // flags keep one digit each.
  const std::size_t size = FormatTraceLine(ReadProgressSnapshot(block), 0, 1, 0, 1, 2, 3).size();
  // Room for exactly two lines.
  AdmissionTraceWorker writer(block, io(), clock_, 1, 2, 3, AdmissionTraceBytes{size, 2 * size});
  EXPECT_TRUE(writer.WriteTraceLine(1));
  // Reaches 2 * size exactly, which is still allowed; only going past the budget is refused.
  EXPECT_TRUE(writer.WriteTraceLine(1));
  EXPECT_FALSE(writer.WriteTraceLine(1));
  // The refused line is not added to the bytes.
  EXPECT_EQ(writer.bytes(), 2 * size);
  EXPECT_EQ(output_.size(), 2u);
  EXPECT_EQ(block.flags.load(), 256u);

  // Past the worker's byte limit the loop ends and the final line is written.
  output_.clear();
  AdmissionProgressBlock loop;
  // After the start line the count is `size`, one above the worker's limit, so the loop ends at
  // once. The writer's limit is wide because the final line is longer: its coverage has three
  // digits.
  AdmissionTraceWorker worker(loop, io(), clock_, 1, 2, 3, AdmissionTraceBytes{size - 1, 4 * size});
  ASSERT_TRUE(worker.WriteTraceLine(0));
  worker.RunAfterStartLine();
  ASSERT_EQ(output_.size(), 2u);
  EXPECT_NE(output_.back().find("\"kind\":2,"), std::string::npos);
  EXPECT_EQ(loop.flags.load(), 256u);
}

TEST_F(AdmissionTraceTest, AShortWriteStopsTheTraceWithoutAFinalLine) {
  writeFails_ = true;
  ASSERT_EQ(trace_.Start(77), 1u);
  work_(4242);
  EXPECT_EQ(output_.size(), 1u);
  // 2 for the start and 128 for the incomplete line. The budget bit is missing, since the loop was
  // never entered.
  EXPECT_EQ(trace_.block()->flags.load(), 2u | 128u);
  EXPECT_TRUE(trace_.block()->IsStopped());
  EXPECT_TRUE(sleeps_.empty());
  // The duplicate is closed even though the trace broke off, because closing follows Run whatever
  // its outcome.
  EXPECT_EQ(closed_, std::vector<int>{9});
}

TEST_F(AdmissionTraceTest, WithoutStandardOutputTheBlockStillRecords) {
  duplicate_ = -1;
  // The id is still 1: a failed duplicate costs the lines, not the recording.
  ASSERT_EQ(trace_.Start(77), 1u);
  // The host is not asked for a thread when there is nothing to write to.
  EXPECT_FALSE(work_);
  AdmissionProgressBlock& block = *trace_.block();
  EXPECT_EQ(block.flags.load(), 2u | 1024u);
  RecordPairingProgress(block, 1, 4, 0, 0, 0);
  EXPECT_EQ(block.d[0].load(), 4u);
  trace_.RecordCall(1, 2);
  EXPECT_EQ(block.n[16].load(), 1u);
  EXPECT_TRUE(output_.empty());
}

TEST_F(AdmissionTraceTest, AWorkerThatCannotStartClosesTheDuplicate) {
  threadStarts_ = false;
  ASSERT_EQ(trace_.Start(77), 1u);
  // Start closes the duplicate itself here, exactly once, as no worker took it over.
  EXPECT_EQ(closed_, std::vector<int>{9});
  EXPECT_EQ(trace_.block()->flags.load(), 2u | 1024u);
}

TEST_F(AdmissionTraceTest, ASecondBridgeStopsTheTraceAndGetsNoId) {
  ASSERT_EQ(trace_.Start(77), 1u);
  EXPECT_EQ(trace_.Start(78), 0u);
  AdmissionProgressBlock& block = *trace_.block();
  // 512 and 1024 come from the second Start, which marks the first bridge's block and creates none
  // of its own.
  EXPECT_EQ(block.flags.load(), 2u | 512u | 1024u);
  EXPECT_TRUE(block.IsStopped());
  // The worker, when it runs, writes its start line and at once its final line.
  work_(4242);
  // Run writes the start line before it looks at the stopped mark, so even a stopped block gives
  // two lines.
  ASSERT_EQ(output_.size(), 2u);
  EXPECT_NE(output_[1].find("\"r\":1,\"kind\":2,\"ms\":0,"), std::string::npos) << output_[1];
  EXPECT_TRUE(sleeps_.empty());
  // A bridge without an id writes nothing and cannot stop anything.
  trace_.RecordEvent(0, 1, 0, 0, 1);
  EXPECT_EQ(block.n[9].load(), 0u);
}

TEST(AdmissionProgressExportOfThisProcess, TheAppFindsTheExportByNameAndRecordsThroughIt) {
  // A name that is not exported has to give an empty recorder, not one that fails when called.
  EXPECT_FALSE(lookUpWindowsPairingProgress("ZelvaneWindowsPairingProgressMissing"));
  const WindowsPairingProgressRecorder recorder = lookUpWindowsPairingProgress("ZelvaneWindowsPairingProgress");
  ASSERT_TRUE(recorder);
  // Without a block the export does nothing.
  recorder(1, 9, 0, 0, 0);
  // Holds only while nothing else in this process has called Start on the process-wide trace.
  ASSERT_EQ(ProcessAdmissionTrace().block(), nullptr);
  // Unlike the fixture, this starts a real detached thread that writes to standard output.
  ASSERT_EQ(ProcessAdmissionTrace().Start(CurrentThreadId()), 1u);
  recorder(1, 9, 0, 0, 0x00210007);
  AdmissionProgressBlock& block = *ProcessAdmissionTrace().block();
  EXPECT_EQ(block.d[0].load(), 9u);
  EXPECT_EQ(block.d[7].load(), 0x00210007u);
  // Only the recorded bit is compared, because the start has set others in the same word.
  EXPECT_EQ(block.flags.load() & 1u, 1u);
  // The worker notices this after its current wait; the test does not wait for it.
  ProcessAdmissionTrace().Stop(1);
}

}  // namespace
}  // namespace zelvane
