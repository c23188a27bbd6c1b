// The read-ahead threads and their queue; the hint itself is the system's
// (will_read, in the system's own source).
#include <atomic>
#include <condition_variable>
#include <deque>
#include <limits>
#include <mutex>
#include <vector>

#include "platform/fs.h"
#include "platform/threads.h"

namespace viz::fs {

namespace {
constexpr std::uint64_t kNoResume = std::numeric_limits<std::uint64_t>::max();
}  // namespace

struct ReadAhead::State {
  struct Item {
    std::string path;
    std::uint64_t start;  // position of the file's first byte in the reading order
    std::uint64_t size;
  };

  State(Hint h, Limits l) : hint(std::move(h)), limits(l), woken(!l.sleep_until_woken) {
    if (limits.threads == 0) limits.threads = 1;
    if (limits.piece_bytes == 0) limits.piece_bytes = limits.window_bytes ? limits.window_bytes : 1;
  }

  // Within the window ahead of the reader.
  bool in_window(std::uint64_t position) const {
    return position < reached.load() + limits.window_bytes;
  }
  // A waiter for `position` is woken once the reader is close enough; it
  // returns at once when the reader got there meanwhile. Caller holds m.
  void wait_for(std::unique_lock<std::mutex>& lk, std::uint64_t position) {
    const std::uint64_t at =
        position >= limits.window_bytes ? position - limits.window_bytes + 1 : 0;
    if (at < resume_at.load()) resume_at.store(at);
    // The reader moves `reached` without the lock and then looks at
    // `resume_at`: after storing the one, look at the other.
    if (reached.load() >= at) return;
    window.wait(lk);
  }
  void start_threads();
  void run();

  Hint hint;
  Limits limits;
  mutable std::mutex m;
  std::condition_variable work;    // the queue has a file
  std::condition_variable window;  // the reader has moved on
  std::deque<Item> queue;
  // Ends of the files queued and not yet passed by the reader.
  std::deque<std::uint64_t> ends;
  std::uint64_t queued_end = 0;
  // The reader's position; it moves it without the lock (once for every
  // file read), taking the lock only to wake a waiting thread.
  std::atomic<std::uint64_t> reached{0};
  // The reader position at which a waiting thread wants to look again;
  // stored under m.
  std::atomic<std::uint64_t> resume_at{kNoResume};
  std::uint64_t epoch = 0;
  // Threads waiting for a file to be queued.
  unsigned idle = 0;
  // Set once the queue was full: it takes more when it has run half empty,
  // so that files come in batches and the threads are not woken one file at
  // a time.
  bool refill_wait = false;
  bool stopping = false;
  bool threads_tried = false;
  // False while files below always_bytes are passed over (sleep_until_woken).
  std::atomic<bool> woken;
  std::vector<std::unique_ptr<Thread>> threads;
};

void ReadAhead::State::start_threads() {
  threads_tried = true;
  for (unsigned i = 0; i < limits.threads; ++i) {
    auto t = std::make_unique<Thread>();
    if (FAILED(t->start([this] { run(); }))) break;
    threads.push_back(std::move(t));
  }
}

void ReadAhead::State::run() {
  std::unique_lock<std::mutex> lk(m);
  for (;;) {
    while (!stopping) {
      if (!queue.empty()) {
        if (in_window(queue.front().start)) break;
        wait_for(lk, queue.front().start);
      } else {
        ++idle;
        work.wait(lk);
        --idle;
      }
    }
    if (stopping) return;
    const Item item = std::move(queue.front());
    queue.pop_front();
    const std::uint64_t my_epoch = epoch;
    for (std::uint64_t off = 0; off < item.size; off += limits.piece_bytes) {
      while (!stopping && epoch == my_epoch && !in_window(item.start + off))
        wait_for(lk, item.start + off);
      if (stopping || epoch != my_epoch) break;
      const std::uint64_t len = std::min(limits.piece_bytes, item.size - off);
      if (item.start + off + len <= reached.load()) continue;  // the reader has been there
      lk.unlock();
      hint(item.path, off, len);
      lk.lock();
    }
  }
}

ReadAhead::ReadAhead() : ReadAhead(will_read) {}

ReadAhead::ReadAhead(Hint hint, Limits limits)
    : state_(std::make_unique<State>(std::move(hint), limits)) {}

ReadAhead::~ReadAhead() {
  {
    std::lock_guard<std::mutex> lk(state_->m);
    state_->stopping = true;
    state_->queue.clear();
  }
  state_->work.notify_all();
  state_->window.notify_all();
  state_->threads.clear();  // joins
}

bool ReadAhead::wants_more() {
  std::lock_guard<std::mutex> lk(state_->m);
  State& s = *state_;
  if (s.threads_tried && s.threads.empty()) return false;
  const std::uint64_t reached = s.reached.load();
  // Asleep, it keeps in step with the reader: one file at a time is passed
  // over, so that waking finds the order where the reader is.
  if (!s.woken.load() && s.queue.empty()) return s.queued_end <= reached;
  while (!s.ends.empty() && s.ends.front() <= reached) s.ends.pop_front();
  const std::uint64_t ahead = s.queued_end > reached ? s.queued_end - reached : 0;
  if (s.refill_wait) {
    if (s.ends.size() > s.limits.max_files / 2 || ahead > s.limits.window_bytes / 2) return false;
    s.refill_wait = false;
  }
  if (s.ends.size() < s.limits.max_files && ahead < s.limits.window_bytes) return true;
  s.refill_wait = true;
  return false;
}

void ReadAhead::add(const std::string& path, std::uint64_t size) {
  bool wake = false;
  {
    std::lock_guard<std::mutex> lk(state_->m);
    State& s = *state_;
    if (!s.woken.load()) {
      if (size < s.limits.always_bytes) {
        s.queued_end += size;
        return;
      }
      s.woken.store(true);
    }
    if (!s.threads_tried) s.start_threads();
    if (s.threads.empty() || s.stopping) return;
    s.queue.push_back({path, s.queued_end, size});
    s.queued_end += size;
    s.ends.push_back(s.queued_end);
    // One wake-up for each idle thread that has no file yet.
    wake = s.queue.size() <= s.idle;
  }
  if (wake) state_->work.notify_one();
}

void ReadAhead::advance(std::uint64_t bytes) {
  State& s = *state_;
  // Called for every file read: the lock only when a thread waits for this
  // far (taking it every time held the reader up behind the threads).
  if (s.reached.fetch_add(bytes) + bytes < s.resume_at.load()) return;
  bool wake = false;
  {
    std::lock_guard<std::mutex> lk(s.m);
    if (s.reached.load() >= s.resume_at.load()) {
      s.resume_at.store(kNoResume);
      wake = true;
    }
  }
  if (wake) s.window.notify_all();
}

void ReadAhead::cancel() {
  {
    std::lock_guard<std::mutex> lk(state_->m);
    State& s = *state_;
    s.queue.clear();
    s.ends.clear();
    s.queued_end = 0;
    s.reached.store(0);
    s.resume_at.store(kNoResume);
    s.refill_wait = false;
    if (s.limits.sleep_until_woken) s.woken.store(false);
    ++s.epoch;
  }
  state_->window.notify_all();
}

void ReadAhead::wake() {
  state_->woken.store(true);
}

bool ReadAhead::awake() const {
  return state_->woken.load();
}

struct StatusBatch::State {
  // One batch; read under m by every thread that takes part.
  struct Job {
    const DirectoryListing* listing = nullptr;
    const std::string* names = nullptr;
    FileStatus* status = nullptr;
    int* err = nullptr;
    std::size_t count = 0;
  };

  static void take_part(const Job& job, std::atomic<std::size_t>& counter) {
    for (std::size_t i; (i = counter.fetch_add(1)) < job.count;)
      job.err[i] = job.listing->status_of(job.names[i], job.status[i]);
  }
  void run() {
    std::uint64_t seen = 0;
    std::unique_lock<std::mutex> lk(m);
    for (;;) {
      work.wait(lk, [&] { return stop || generation != seen; });
      if (stop) return;
      seen = generation;
      // A batch already done (and its caller gone) is not touched.
      if (next.load() >= job.count) continue;
      const Job mine = job;
      ++busy;
      lk.unlock();
      take_part(mine, next);
      lk.lock();
      if (--busy == 0) done.notify_all();
    }
  }

  std::mutex m;
  std::condition_variable work;
  std::condition_variable done;
  Job job;
  std::atomic<std::size_t> next{0};
  std::uint64_t generation = 0;
  unsigned busy = 0;  // threads inside the current batch
  bool stop = false;
  bool threads_tried = false;
  std::vector<std::unique_ptr<Thread>> threads;
};

StatusBatch::StatusBatch() : state_(std::make_unique<State>()) {}

StatusBatch::~StatusBatch() {
  {
    std::lock_guard<std::mutex> lk(state_->m);
    state_->stop = true;
  }
  state_->work.notify_all();
  state_->threads.clear();  // joins
}

void StatusBatch::read(const DirectoryListing& listing, const std::vector<std::string>& names,
                       std::vector<FileStatus>& status, std::vector<int>& err) {
  status.assign(names.size(), FileStatus{});
  err.assign(names.size(), 0);
  State& s = *state_;
  const State::Job job{&listing, names.data(), status.data(), err.data(), names.size()};
  if (names.size() >= kMinShared && !s.threads_tried) {
    s.threads_tried = true;
    for (unsigned i = 0; i < kHelperThreads; ++i) {
      auto t = std::make_unique<Thread>();
      if (FAILED(t->start([&s] { s.run(); }))) break;
      s.threads.push_back(std::move(t));
    }
  }
  if (names.size() < kMinShared || s.threads.empty()) {
    // Alone: the shared batch and its counter stay as the threads last saw them.
    std::atomic<std::size_t> counter{0};
    State::take_part(job, counter);
    return;
  }
  {
    std::lock_guard<std::mutex> lk(s.m);
    s.job = job;
    s.next.store(0);
    ++s.generation;
  }
  s.work.notify_all();
  State::take_part(job, s.next);
  std::unique_lock<std::mutex> lk(s.m);
  s.done.wait(lk, [&] { return s.busy == 0; });
}

struct TreeReadAhead::State {
  State(List l) : list(std::move(l)) {}
  void run();

  List list;
  std::mutex m;
  std::condition_variable work;
  std::deque<std::string> waiting;  // front first: depth first
  unsigned busy = 0;
  std::atomic<bool> stop{false};
  std::vector<std::unique_ptr<Thread>> threads;
};

void TreeReadAhead::State::run() {
  std::vector<std::string> subdirs;
  std::unique_lock<std::mutex> lk(m);
  for (;;) {
    work.wait(lk, [&] { return stop.load() || !waiting.empty() || busy == 0; });
    if (stop.load() || waiting.empty()) break;  // stopped, or the whole tree listed
    const std::string path = std::move(waiting.front());
    waiting.pop_front();
    ++busy;
    lk.unlock();
    subdirs.clear();
    list(path, subdirs, stop);
    lk.lock();
    --busy;
    if (waiting.size() + subdirs.size() <= kMaxWaiting)
      waiting.insert(waiting.begin(), subdirs.begin(), subdirs.end());
    work.notify_all();
  }
  work.notify_all();
}

TreeReadAhead::TreeReadAhead(const std::string& root, List list, unsigned threads)
    : state_(std::make_unique<State>(std::move(list))) {
  state_->waiting.push_back(root);
  for (unsigned i = 0; i < threads; ++i) {
    auto t = std::make_unique<Thread>();
    if (FAILED(t->start([s = state_.get()] { s->run(); }))) break;
    state_->threads.push_back(std::move(t));
  }
}

TreeReadAhead::~TreeReadAhead() {
  {
    std::lock_guard<std::mutex> lk(state_->m);
    state_->stop.store(true);
  }
  state_->work.notify_all();
  state_->threads.clear();  // joins
}

}  // namespace viz::fs
