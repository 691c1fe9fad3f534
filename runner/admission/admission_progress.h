// The diagnostic progress of pairing admission: one process-wide block of
// counters that the admission bridge (group A) and the app's calls of the
// exported ZelvaneWindowsPairingProgress (group B) write behind sequence
// words, and a detached worker that prints the block as single lines
// "ZELVANE_WIN_ADMISSION_TRACE_V1 {...}" on a duplicate of standard output
// within a fixed budget. Nothing here influences admission; every problem
// only sets a flag, and nothing blocks or fails the UI thread or the app.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

namespace zelvane {

inline constexpr char admissionTracePrefix[] = "ZELVANE_WIN_ADMISSION_TRACE_V1 ";

// Condition bits of the block's flags word.
namespace admission_flags {
inline constexpr std::uint32_t exportRecorded = 1;
inline constexpr std::uint32_t started = 2;
inline constexpr std::uint32_t torn = 8;
inline constexpr std::uint32_t limitReached = 16;
inline constexpr std::uint32_t exportInvalid = 32;
inline constexpr std::uint32_t exportRejected = 64;
inline constexpr std::uint32_t lineIncomplete = 128;
inline constexpr std::uint32_t budgetReached = 256;
inline constexpr std::uint32_t bridgeShutDown = 512;
inline constexpr std::uint32_t traceFailed = 1024;
}  // namespace admission_flags

// Budgets of the trace worker and its writer.
inline constexpr std::uint64_t admissionTraceStepMs = 4000;
inline constexpr std::uint64_t admissionTraceLifetimeMs = 904'000;
inline constexpr std::uint64_t admissionTraceWorkerLines = 255;
inline constexpr std::uint64_t admissionTraceWorkerBytes = 522'240;
inline constexpr std::uint64_t admissionTraceMaxLines = 256;
inline constexpr std::uint64_t admissionTraceMaxBytes = 524'288;
inline constexpr std::size_t admissionTraceLineBuffer = 2048;
inline constexpr std::size_t admissionTraceWorkerStack = 65'536;

struct AdmissionProgressBlock {
  std::atomic<std::uint32_t> wordA{0};
  std::array<std::atomic<std::uint64_t>, 20> n{};
  std::atomic<std::uint32_t> wordB{0};
  std::array<std::atomic<std::uint64_t>, 20> d{};
  std::atomic<std::uint32_t> flags{0};
  std::atomic<std::uint64_t> c0{0};
  std::atomic<std::uint32_t> c1{0};
  std::atomic<std::uint32_t> c2{0};
  std::atomic<std::uint32_t> c3{0};
  std::atomic<std::uint32_t> stopped{0};

  void SetFlags(std::uint32_t bits) { flags.fetch_or(bits); }
  bool IsStopped() const { return stopped.load() != 0; }
  void Stop() { stopped.store(1); }
};

// What the worker reads of the block.
struct AdmissionProgressSnapshot {
  std::array<std::uint64_t, 20> n{};
  std::array<std::uint64_t, 20> d{};
  bool consistentA = false;
  bool consistentB = false;
  std::uint32_t flags = 0;
  std::uint64_t c0 = 0;
  std::uint32_t c1 = 0, c2 = 0, c3 = 0;
};

AdmissionProgressSnapshot ReadProgressSnapshot(const AdmissionProgressBlock& block);

// The app's record through the export.
void RecordPairingProgress(AdmissionProgressBlock& block, std::uint32_t checkpoint, std::uint32_t controller,
                           std::uint32_t attempt, std::uint64_t sequence, std::uint32_t flags);

// The method number of a call on the admission channel (0 for any other name).
std::uint32_t AdmissionMethodNumber(const std::string& method);

// One trace line: prefix, JSON object and line feed; empty when it does not
// fit the line buffer.
std::string FormatTraceLine(const AdmissionProgressSnapshot& snapshot, std::uint64_t linesBefore, unsigned kind,
                            std::uint64_t ms, std::uint64_t pid, std::uint64_t uiThread, std::uint64_t workerThread);

// The worker's surroundings: the clock in milliseconds, a sleep, and the sink
// that writes one whole line (answering the bytes written, or -1).
struct AdmissionTraceIo {
  std::function<std::uint64_t()> nowMs;
  std::function<void(std::uint64_t)> sleepMs;
  std::function<long long(const char* data, std::size_t size)> write;
};

// The byte budgets of the worker (the loop's limit, below the writer's, keeps
// room for the final line) and of its writer.
struct AdmissionTraceBytes {
  std::uint64_t worker = admissionTraceWorkerBytes;
  std::uint64_t writer = admissionTraceMaxBytes;
};

class AdmissionTraceWorker {
 public:
  AdmissionTraceWorker(AdmissionProgressBlock& block, AdmissionTraceIo io, std::uint64_t startMs, std::uint64_t pid,
                       std::uint64_t uiThread, std::uint64_t workerThread, AdmissionTraceBytes budget = {});

  // The start line, the wait loop and the final line.
  void Run();
  // Everything after the start line.
  void RunAfterStartLine();
  // Writes one line of `kind` (0 start, 1 periodic, 2 final); false (and the
  // block stopped) when it cannot be written within the budget.
  bool WriteTraceLine(unsigned kind);

  std::uint64_t lines() const { return lines_; }
  std::uint64_t bytes() const { return bytes_; }

 private:
  AdmissionProgressBlock& block_;
  AdmissionTraceIo io_;
  std::uint64_t startMs_, pid_, uiThread_, workerThread_;
  AdmissionTraceBytes budget_;
  std::uint64_t lines_ = 0;
  std::uint64_t bytes_ = 0;
};

// How a trace is started in a process: the standard output duplicate, the
// detached worker thread (its own thread id passed in) and the worker's
// surroundings. Each failure answers false or -1.
struct AdmissionTraceHost {
  std::function<int()> duplicateStandardOutput;
  std::function<void(int)> closeDuplicate;
  std::function<bool(std::function<void(std::uint64_t workerThread)>)> startDetachedWorker;
  std::function<AdmissionTraceIo(int duplicate)> io;
  std::function<std::uint64_t()> processId;
};

// Where one block lives (one per process; tests make their own) and the
// bridge's writes into it. Every write happens only while the block exists,
// is not stopped and the controller is the one the block handed out.
class AdmissionTrace {
 public:
  explicit AdmissionTrace(AdmissionTraceHost host);

  // Makes the block and starts the worker; the controller id, 0 when the
  // block exists already (a second bridge) or cannot be made.
  std::uint32_t Start(std::uint64_t uiThread);
  void Stop(std::uint32_t controller);
  void RecordEvent(std::uint32_t controller, std::uint64_t sequence, std::uint64_t epoch, std::uint64_t stateBits,
                   std::uint32_t kind);
  void FinishEvent(std::uint32_t controller);
  void RecordCall(std::uint32_t controller, std::uint32_t method);
  void FinishCall(std::uint32_t controller);

  AdmissionProgressBlock* block() const { return block_.load(); }

 private:
  AdmissionProgressBlock* writable(std::uint32_t controller) const;

  AdmissionTraceHost host_;
  std::atomic<AdmissionProgressBlock*> block_{nullptr};
};

// The process's trace: standard output, a detached thread, the monotonic clock.
AdmissionTrace& ProcessAdmissionTrace();
// The thread id of the calling thread.
std::uint64_t CurrentThreadId();

}  // namespace zelvane

// The export the app finds by name in its own process.
extern "C" __attribute__((visibility("default"))) void ZelvaneWindowsPairingProgress(std::uint32_t checkpoint,
                                                                                     std::uint32_t controller,
                                                                                     std::uint32_t attempt,
                                                                                     std::uint64_t sequence,
                                                                                     std::uint32_t flags);
