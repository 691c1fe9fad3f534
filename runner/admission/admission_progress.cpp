/*
 * Keeps pairing progress in two groups of numbers and prints them as trace lines. Start creates
 * the block and hands a worker to a detached thread; after that the bridge's methods write group A
 * and the export writes group B, each behind a sequence word that is odd during a write. The
 * worker meets these writers only through the block, which it copies, formats and writes out.
 * Problems become bits in the flags word, and the stopped mark ends both the recording and the
 * wait loop. Until Start has run, the bridge's methods and the export find no block and return.
 */
#include "runner/admission/admission_progress.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <new>

namespace zelvane {

namespace {

// An even word of 0xFFFFFFFC still opens a write and ends at 0xFFFFFFFE. From there each write is
// refused, so the word cannot wrap round to a value that a reader saw before.
constexpr std::uint32_t wordLimit = 0xFFFFFFFDu;
// Counting ends at the largest 32-bit value although the slots hold 64 bits. Values that are
// stored and not counted, such as sequences, are not limited by it.
constexpr std::uint64_t counterLimit = 0xFFFFFFFFu;

// One sequence-locked write of a group: the word is odd while it lasts.
class GroupWrite {
 public:
  // A refused write leaves the word untouched and open_ false, so the destructor does nothing
  // either. Callers test open() before they store into the group.
  GroupWrite(AdmissionProgressBlock& block, std::atomic<std::uint32_t>& word) : block_(block), word_(word) {
    const std::uint32_t current = word_.load();
    if (current >= wordLimit) {
      block_.SetFlags(admission_flags::limitReached);
      return;
    }
    // The word must turn odd before the first slot changes; otherwise a reader could accept a
    // half-written group.
    word_.store(current + 1);
    open_ = true;
  }
  ~GroupWrite() {
    // Makes the word even again, for example 4, 5, 6. It runs at the end of the scope, so every
    // slot of the group has to be stored before that.
    if (open_) word_.fetch_add(1);
  }
  GroupWrite(const GroupWrite&) = delete;
  GroupWrite& operator=(const GroupWrite&) = delete;

  bool open() const { return open_; }
  // A full counter keeps its value and only sets limitReached; the other stores of the same group
  // write still take place.
  void Add(std::atomic<std::uint64_t>& counter) {
    const std::uint64_t value = counter.load();
    if (value >= counterLimit) {
      block_.SetFlags(admission_flags::limitReached);
      return;
    }
    counter.store(value + 1);
  }
  void Subtract(std::atomic<std::uint64_t>& counter) {
    const std::uint64_t value = counter.load();
    // At 0 the counter stays, since an unsigned subtraction would wrap to a huge balance.
    if (value != 0) counter.store(value - 1);
  }

 private:
  AdmissionProgressBlock& block_;
  std::atomic<std::uint32_t>& word_;
  bool open_ = false;
};

// Tries twice and never waits for a writer. On false, `copy` still holds the values of the second
// attempt, which may mix two writes.
bool readGroup(const std::atomic<std::uint32_t>& word, const std::array<std::atomic<std::uint64_t>, 20>& counters,
               std::array<std::uint64_t, 20>& copy) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    const std::uint32_t before = word.load();
    for (std::size_t i = 0; i < copy.size(); ++i) copy[i] = counters[i].load();
    const std::uint32_t after = word.load();
    // Equality alone is not enough: a write that lasts through the whole read shows 3 both before
    // and after, and only the parity test refuses it.
    if (before % 2 == 0 && before == after) return true;
  }
  return false;
}

// Of the numbers 1 to 46 six are left out, so 40 are accepted.
bool isAcceptedCheckpoint(std::uint32_t checkpoint) {
  if (checkpoint == 0 || checkpoint > 46) return false;
  return checkpoint != 29 && checkpoint != 30 && checkpoint != 31 && checkpoint != 39 && checkpoint != 43 &&
         checkpoint != 44;
}

// c3 lies outside group B, so it is raised by compare-exchange and not behind wordB. Two attempts
// bound the work when other threads raise it at the same time; whatever the result, exportRejected
// is set at the end.
void countMismatch(AdmissionProgressBlock& block) {
  bool counted = false;
  for (int attempt = 0; attempt < 2 && !counted; ++attempt) {
    std::uint32_t value = block.c3.load();
    // The count stays at its top and does not wrap to 0. `counted` is set so that this case is not
    // reported as exportInvalid too.
    if (value == 0xFFFFFFFFu) {
      block.SetFlags(admission_flags::limitReached);
      counted = true;
      break;
    }
    counted = block.c3.compare_exchange_strong(value, value + 1);
  }
  if (!counted) block.SetFlags(admission_flags::exportInvalid);
  block.SetFlags(admission_flags::exportRejected);
}

// Appends `text` to the line; false once the line would reach the buffer's size.
bool append(std::string& line, const std::string& text) {
  // With a buffer of 2048 the longest line has 2047 bytes. A refused piece leaves the line
  // unchanged.
  if (line.size() + text.size() >= admissionTraceLineBuffer) return false;
  line += text;
  return true;
}

std::string numbers(const std::uint64_t* values, std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) {
    if (i != 0) text += ',';
    text += std::to_string(values[i]);
  }
  return text;
}

}  // namespace

AdmissionProgressSnapshot ReadProgressSnapshot(const AdmissionProgressBlock& block) {
  AdmissionProgressSnapshot snapshot;
  // The groups are read one after the other, so each can be consistent in itself while the two,
  // and the single values after them, belong to slightly different moments.
  snapshot.consistentA = readGroup(block.wordA, block.n, snapshot.n);
  snapshot.consistentB = readGroup(block.wordB, block.d, snapshot.d);
  snapshot.c0 = block.c0.load();
  snapshot.c1 = block.c1.load();
  snapshot.c2 = block.c2.load();
  snapshot.c3 = block.c3.load();
  snapshot.flags = block.flags.load();
  // The torn bit describes this copy only and is not written to the block. No writer sets it
  // there, so adding is the same as setting it: 2 becomes 10.
  if (!snapshot.consistentA || !snapshot.consistentB) snapshot.flags += admission_flags::torn;
  return snapshot;
}

// All checks come before the first store into group B, so a refused call changes only the flags
// and, for a mismatch, c3.
void RecordPairingProgress(AdmissionProgressBlock& block, std::uint32_t checkpoint, std::uint32_t controller,
                           std::uint32_t attempt, std::uint64_t sequence, std::uint32_t flags) {
  if (block.IsStopped()) return;
  // Bits 16 to 19 hold the kind and bits 20 to 23 the method: 0x00320000 gives kind 2 and method
  // 3. The mask below refuses bits 11 to 15 and 24 to 31.
  const std::uint32_t kindField = (flags >> 16) & 0xF;
  const std::uint32_t methodField = (flags >> 20) & 0xF;
  if (!isAcceptedCheckpoint(checkpoint) || controller == 0 || (flags & 0xFF00F800u) != 0 || kindField > 12 ||
      methodField > 7) {
    block.SetFlags(admission_flags::exportInvalid);
    return;
  }
  const std::uint64_t recordedController = block.d[0].load();
  const std::uint64_t recordedAttempt = block.d[1].load();
  if (checkpoint == 1) {
    // An equal or higher controller passes and begins anew. With 5 recorded, 3 is refused and 6
    // takes over.
    if (recordedController != 0 && recordedController > controller) {
      block.SetFlags(admission_flags::exportRejected);
      return;
    }
  } else if (checkpoint == 2) {
    if (attempt == 0) {
      block.SetFlags(admission_flags::exportRejected);
      return;
    }
    if (recordedController != 0 && recordedController != controller) return countMismatch(block);
    // The same attempt number passes and restarts the stage mask; only a lower one is refused.
    if (recordedController == controller && attempt < recordedAttempt) {
      block.SetFlags(admission_flags::exportRejected);
      return;
    }
  } else if (!(recordedController == 0 || (recordedController == controller && recordedAttempt == attempt))) {
    // Any other checkpoint must either be the first record or repeat both recorded numbers. With
    // controller 5 and attempt 0 recorded, attempt 2 of controller 5 is a mismatch.
    return countMismatch(block);
  }

  GroupWrite write(block, block.wordB);
  if (!write.open()) return;
  auto& d = block.d;
  // A new identity empties the stage mask only. The counters from d[9] on are not reset, so they
  // run on across attempts and controllers.
  if (recordedController == 0 || checkpoint == 1 || checkpoint == 2) {
    d[0].store(controller);
    d[1].store(attempt);
    d[3].store(0);
  }
  d[7].store(flags);
  if (checkpoint >= 2 && checkpoint <= 28) {
    d[2].store(checkpoint);
    // The bit's position is the checkpoint itself: after 2, 7 and 12 the mask is 0x4 + 0x80 +
    // 0x1000 = 0x1084.
    d[3].store(d[3].load() | (std::uint64_t{1} << checkpoint));
    if (checkpoint == 26) write.Add(d[16]);
  }
  // 32 with 34, and 36 with 37, keep two totals and a balance. Two calls of 32 and one of 34 leave
  // d[9] = 2, d[10] = 1 and d[11] = 1.
  switch (checkpoint) {
    case 32:
      write.Add(d[9]);
      write.Add(d[11]);
      break;
    case 34:
      write.Add(d[10]);
      write.Subtract(d[11]);
      break;
    case 33:
      d[4].store(sequence);
      break;
    case 35:
      write.Add(d[12]);
      break;
    case 36:
      write.Add(d[13]);
      write.Add(d[15]);
      break;
    case 37:
      write.Add(d[14]);
      write.Subtract(d[15]);
      break;
    case 38:
      write.Add(d[17]);
      break;
    case 40:
      write.Add(d[18]);
      d[8].store(methodField);
      break;
    case 41:
      write.Add(d[19]);
      d[6].store(sequence);
      break;
    case 42:
      // Shares its counter with 41 but leaves the sequence in d[6] alone.
      write.Add(d[19]);
      break;
    case 45:
      d[5].store(sequence);
      break;
    default:
      break;
  }
  // Also set when a counter was full, so limitReached and exportRecorded can come from one call.
  block.SetFlags(admission_flags::exportRecorded);
}

// The number is the place in the list counted from 1, so "consume" gives 5. Reordering the names
// would change the numbers in the trace.
std::uint32_t AdmissionMethodNumber(const std::string& method) {
  static const char* const methods[] = {"connect", "acknowledge", "snapshot", "begin", "consume", "check", "cancel"};
  for (std::uint32_t i = 0; i < 7; ++i)
    if (method == methods[i]) return i + 1;
  return 0;
}

std::string FormatTraceLine(const AdmissionProgressSnapshot& snapshot, std::uint64_t linesBefore, unsigned kind,
                            std::uint64_t ms, std::uint64_t pid, std::uint64_t uiThread, std::uint64_t workerThread) {
  std::string line;
  line.reserve(admissionTraceLineBuffer);
  const std::uint64_t cb[] = {snapshot.c0, snapshot.c1, snapshot.c2, snapshot.c3};
  const std::string head = std::string(admissionTracePrefix) + "{\"v\":1,\"r\":" + std::to_string(linesBefore) +
                           ",\"kind\":" + std::to_string(kind) + ",\"ms\":" + std::to_string(ms) +
                           ",\"pid\":" + std::to_string(pid) + ",\"ui\":" + std::to_string(uiThread) +
                           ",\"worker\":" + std::to_string(workerThread) +
                           ",\"coverage\":" + std::to_string(snapshot.flags) + ",\"ok\":[" +
                           (snapshot.consistentA ? "1" : "0") + "," + (snapshot.consistentB ? "1" : "0") + "],\"n\":[";
  // The chain ends at the first piece that does not fit, and the result is then empty, so a cut
  // JSON object is never returned.
  const bool fits = append(line, head) && append(line, numbers(snapshot.n.data(), snapshot.n.size())) &&
                    append(line, "],\"d\":[") && append(line, numbers(snapshot.d.data(), snapshot.d.size())) &&
                    append(line, "],\"cb\":[" + numbers(cb, 4) + "]}\n");
  return fits ? line : std::string();
}

AdmissionTraceWorker::AdmissionTraceWorker(AdmissionProgressBlock& block, AdmissionTraceIo io, std::uint64_t startMs,
                                           std::uint64_t pid, std::uint64_t uiThread, std::uint64_t workerThread,
                                           AdmissionTraceBytes budget)
    : block_(block),
      io_(std::move(io)),
      startMs_(startMs),
      pid_(pid),
      uiThread_(uiThread),
      workerThread_(workerThread),
      budget_(budget) {}

void AdmissionTraceWorker::Run() {
  // A failed start line has already stopped the block, so no final line is tried.
  if (!WriteTraceLine(0)) return;
  RunAfterStartLine();
}

void AdmissionTraceWorker::RunAfterStartLine() {
  std::uint64_t next = admissionTraceStepMs;
  for (;;) {
    if (block_.IsStopped()) break;
    const std::uint64_t elapsed = io_.nowMs() - startMs_;
    // Leaving at 255 lines keeps the 256th, the last one WriteTraceLine allows, for the final
    // line.
    if (elapsed >= admissionTraceLifetimeMs || lines_ >= admissionTraceWorkerLines || bytes_ > budget_.worker) {
      block_.SetFlags(admission_flags::budgetReached);
      break;
    }
    if (elapsed < next) {
      // The stopped mark is looked at only between sleeps, so a stop can take up to one step of
      // 4000 ms to be noticed.
      io_.sleepMs(std::min(next - elapsed, admissionTraceStepMs));
      continue;
    }
    // Counted from the actual time, not the planned one: a wake-up at 4100 sets the next to 8100,
    // and missed steps are not made up.
    next = elapsed + admissionTraceStepMs;
    // A periodic line would be written here while n[1] is not 0; nothing sets n[1].
    if (block_.n[1].load() != 0 && !WriteTraceLine(1)) return;
  }
  // Written before Stop, so writers can still record while the last snapshot is taken after a
  // spent budget.
  WriteTraceLine(2);
  block_.Stop();
}

bool AdmissionTraceWorker::WriteTraceLine(unsigned kind) {
  const AdmissionProgressSnapshot snapshot = ReadProgressSnapshot(block_);
  const std::string line =
      FormatTraceLine(snapshot, lines_, kind, io_.nowMs() - startMs_, pid_, uiThread_, workerThread_);
  if (line.empty() || lines_ >= admissionTraceMaxLines || bytes_ + line.size() > budget_.writer) {
    block_.SetFlags(admission_flags::budgetReached);
    block_.Stop();
    return false;
  }
  // Counted before the write, so a short or failed write uses up budget as well. The line itself
  // carries the count before it, hence 0 for the first.
  lines_ += 1;
  bytes_ += line.size();
  const long long written = io_.write(line.data(), line.size());
  // The sign is tested first because the cast would turn -1 into a huge size. The rest of a short
  // line is not retried, and no further line follows it.
  if (written < 0 || static_cast<std::size_t>(written) != line.size()) {
    block_.SetFlags(admission_flags::lineIncomplete);
    block_.Stop();
    return false;
  }
  return true;
}

AdmissionTrace::AdmissionTrace(AdmissionTraceHost host) : host_(std::move(host)) {}

std::uint32_t AdmissionTrace::Start(std::uint64_t uiThread) {
  // A second Start also ends the trace of the first bridge and gets 0, which no other method
  // accepts as an id.
  if (AdmissionProgressBlock* existing = block_.load()) {
    existing->SetFlags(admission_flags::bridgeShutDown | admission_flags::traceFailed);
    existing->Stop();
    return 0;
  }
  auto* block = new (std::nothrow) AdmissionProgressBlock();
  if (block == nullptr) return 0;
  std::uint32_t controller = 0;
  {
    // The inner scope closes the write, so wordA is even before the block is published. n[0] goes
    // from 0 to 1 and is at the same time the id that later calls are compared with.
    GroupWrite write(*block, block->wordA);
    write.Add(block->n[0]);
    controller = static_cast<std::uint32_t>(block->n[0].load());
  }
  block->SetFlags(admission_flags::started);
  // Nothing deletes the block, so the pointer captured by the detached worker stays valid however
  // long that runs.
  block_.store(block);

  // Without a trace the block goes on recording; only no lines are written.
  const auto untraced = [block, controller] {
    block->SetFlags(admission_flags::traceFailed);
    return controller;
  };
  const int duplicate = host_.duplicateStandardOutput ? host_.duplicateStandardOutput() : -1;
  if (duplicate < 0) return untraced();
  const std::uint64_t startMs = host_.io(duplicate).nowMs();
  const std::uint64_t pid = host_.processId();
  AdmissionTraceIo io = host_.io(duplicate);
  std::function<void(int)> close = host_.closeDuplicate;
  // Everything is captured by value because the worker outlives this call. Once started it owns
  // the duplicate and closes it after Run, whether or not its lines were written.
  std::function<void(std::uint64_t)> work = [block, io, startMs, pid, uiThread, duplicate,
                                             close](std::uint64_t workerThread) {
    AdmissionTraceWorker worker(*block, io, startMs, pid, uiThread, workerThread);
    worker.Run();
    close(duplicate);
  };
  bool started = false;
  try {
    started = host_.startDetachedWorker(std::move(work));
  } catch (...) {
    // An exception from starting the thread counts as not started, so it does not reach the
    // bridge.
    started = false;
  }
  if (!started) {
    // The worker never took over the duplicate, so it is closed here.
    close(duplicate);
    return untraced();
  }
  return controller;
}

AdmissionProgressBlock* AdmissionTrace::writable(std::uint32_t controller) const {
  AdmissionProgressBlock* block = block_.load();
  if (block == nullptr || block->IsStopped() || controller == 0 || block->n[0].load() != controller) return nullptr;
  return block;
}

// Does not go through writable(), so bridgeShutDown is also set when the worker has already
// stopped the block.
void AdmissionTrace::Stop(std::uint32_t controller) {
  AdmissionProgressBlock* block = block_.load();
  if (block == nullptr || controller == 0 || block->n[0].load() != controller) return;
  block->SetFlags(admission_flags::bridgeShutDown);
  block->Stop();
}

void AdmissionTrace::RecordEvent(std::uint32_t controller, std::uint64_t sequence, std::uint64_t epoch,
                                 std::uint64_t stateBits, std::uint32_t kind) {
  AdmissionProgressBlock* block = writable(controller);
  if (block == nullptr) return;
  {
    // The event's values and its count are two separate writes. A consistent snapshot taken
    // between them shows the new values with the old n[9].
    GroupWrite write(*block, block->wordA);
    if (write.open()) {
      block->n[6].store(sequence);
      block->n[7].store(epoch);
      block->n[8].store(stateBits);
      block->n[11].store(kind);
    }
  }
  GroupWrite write(*block, block->wordA);
  if (write.open()) write.Add(block->n[9]);
}

void AdmissionTrace::FinishEvent(std::uint32_t controller) {
  AdmissionProgressBlock* block = writable(controller);
  if (block == nullptr) return;
  GroupWrite write(*block, block->wordA);
  // n[9] above n[10] means that events have begun and not finished.
  if (write.open()) write.Add(block->n[10]);
}

void AdmissionTrace::RecordCall(std::uint32_t controller, std::uint32_t method) {
  AdmissionProgressBlock* block = writable(controller);
  if (block == nullptr) return;
  GroupWrite write(*block, block->wordA);
  if (!write.open()) return;
  // Stored in the same write as the count, so a consistent snapshot shows the method that belongs
  // to the latest counted call.
  block->n[18].store(method);
  write.Add(block->n[16]);
}

void AdmissionTrace::FinishCall(std::uint32_t controller) {
  AdmissionProgressBlock* block = writable(controller);
  if (block == nullptr) return;
  GroupWrite write(*block, block->wordA);
  if (write.open()) write.Add(block->n[17]);
}

std::uint64_t CurrentThreadId() { return static_cast<std::uint64_t>(::syscall(SYS_gettid)); }

namespace {

std::uint64_t monotonicMs() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  // 2 s and 500,000,000 ns give 2500.
  return static_cast<std::uint64_t>(now.tv_sec) * 1000 + static_cast<std::uint64_t>(now.tv_nsec) / 1'000'000;
}

void* runWorker(void* context) {
  // Takes over the function allocated by startDetached and frees it when the thread's work is
  // done.
  std::unique_ptr<std::function<void(std::uint64_t)>> work(static_cast<std::function<void(std::uint64_t)>*>(context));
  (*work)(CurrentThreadId());
  return nullptr;
}

bool startDetached(std::function<void(std::uint64_t)> work) {
  // On the heap because the thread may begin only after this call has returned.
  auto* context = new (std::nothrow) std::function<void(std::uint64_t)>(std::move(work));
  if (context == nullptr) return false;
  pthread_attr_t attributes;
  if (::pthread_attr_init(&attributes) != 0) {
    delete context;
    return false;
  }
  pthread_t thread;
  const bool started = ::pthread_attr_setstacksize(&attributes, admissionTraceWorkerStack) == 0 &&
                       ::pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED) == 0 &&
                       ::pthread_create(&thread, &attributes, &runWorker, context) == 0;
  ::pthread_attr_destroy(&attributes);
  // A started thread owns the context, so it is deleted here only after a failure.
  if (!started) delete context;
  return started;
}

AdmissionTraceIo standardIo(int duplicate) {
  return AdmissionTraceIo{
      &monotonicMs,
      [](std::uint64_t ms) {
        // 4500 ms become 4 s and 500,000,000 ns; nanosleep refuses a nanosecond part of a full
        // second or more.
        timespec pause{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1'000'000};
        // After a signal `pause` holds the time that remains, so the loop sleeps only the rest.
        while (::nanosleep(&pause, &pause) != 0 && errno == EINTR) {
        }
      },
      [duplicate](const char* data, std::size_t size) -> long long {
        ssize_t written;
        // Repeats only when a signal came before any byte was written. A short count is passed on,
        // and WriteTraceLine ends the trace for it.
        do {
          written = ::write(duplicate, data, size);
        } while (written < 0 && errno == EINTR);
        return written;
      },
  };
}

}  // namespace

AdmissionTrace& ProcessAdmissionTrace() {
  // Created once and never freed: the export may be called until the process ends.
  static AdmissionTrace* const trace = new AdmissionTrace(AdmissionTraceHost{
      [] { return ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0); },
      [](int duplicate) { ::close(duplicate); },
      &startDetached,
      &standardIo,
      [] { return static_cast<std::uint64_t>(::getpid()); },
  });
  return *trace;
}

}  // namespace zelvane

extern "C" void ZelvaneWindowsPairingProgress(std::uint32_t checkpoint, std::uint32_t controller, std::uint32_t attempt,
                                              std::uint64_t sequence, std::uint32_t flags) {
  // The first call may create the trace object but not its block, so calls before Start do
  // nothing.
  if (zelvane::AdmissionProgressBlock* block = zelvane::ProcessAdmissionTrace().block()) {
    zelvane::RecordPairingProgress(*block, checkpoint, controller, attempt, sequence, flags);
  }
}
