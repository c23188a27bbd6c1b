// Job starts, the image-file copy, progress, cancellation and destruction.
#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <mutex>

#include "burner_fixture.h"
#include "output_writer.h"
#include "platform/threads.h"

namespace viz::test {
namespace {

using Jobs = BurnerTest;

TEST_F(Jobs, CopiesAnImageFileSectorBySectorWithZeroFilledTail) {
  TempDir dir;
  const auto data = pattern(5000);
  const std::string src = dir.write("src.img", data);
  const std::string dst = dir.file("dst.img");
  set_paths(src, dst.c_str());
  LONG sectors = 0;
  ASSERT_EQ(obj()->get_ImageSize(&sectors), S_OK);
  EXPECT_EQ(sectors, 3);

  ASSERT_EQ(obj()->Write(), S_OK);
  wait_idle();
  EXPECT_EQ(last_error(), S_OK);
  const auto out = read_all(dst);
  ASSERT_EQ(out.size(), 3u * 2048);
  EXPECT_TRUE(std::equal(data.begin(), data.end(), out.begin()));
  EXPECT_TRUE(std::all_of(out.begin() + 5000, out.end(), [](unsigned char c) { return c == 0; }));
  EXPECT_EQ(out.size() - 5000, 1144u);

  const Progress p = progress();
  EXPECT_EQ(p.state, ZKVIZIvidev_State_Idle);
  EXPECT_EQ(p.phase, ZKVIZIvidev_Progress_Completed);
  EXPECT_EQ(p.complete, 10000);
  EXPECT_EQ(p.description, "Operation completed.");
}

TEST_F(Jobs, LargerImageCrossesBufferBoundaries) {
  TempDir dir;
  const auto data = pattern(32768 * 3 + 2049);
  const std::string src = dir.write("src.img", data);
  const std::string dst = dir.file("dst.img");
  set_paths(src, dst.c_str());
  ASSERT_EQ(obj()->Write(), S_OK);
  wait_idle();
  ASSERT_EQ(last_error(), S_OK);
  const auto out = read_all(dst);
  ASSERT_EQ(out.size(), (data.size() + 2047) / 2048 * 2048);
  EXPECT_TRUE(std::equal(data.begin(), data.end(), out.begin()));
}

TEST_F(Jobs, EmptyImageGivesNoSectorsAndCompletes) {
  TempDir dir;
  const std::string src = dir.write("empty.img", {});
  const std::string dst = dir.file("dst.img");
  set_paths(src, dst.c_str());
  ASSERT_EQ(obj()->Write(), S_OK);
  wait_idle();
  EXPECT_EQ(last_error(), S_OK);
  EXPECT_EQ(progress().description, "Operation completed.");
  struct stat st;
  ASSERT_EQ(::stat(dst.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 0);
}

TEST_F(Jobs, MissingInputFailsWithWin32FacilityCode) {
  TempDir dir;
  set_paths(dir.file("nothing-here.img"), dir.file("dst.img").c_str());
  ASSERT_EQ(obj()->Write(), S_OK);
  wait_idle();
  EXPECT_EQ(last_error(), hr_code(0x80070002));
  EXPECT_EQ(progress().description, "Error 0x80070002 occurred. Operation aborted.");
  EXPECT_EQ(progress().phase, ZKVIZIvidev_Progress_Aborted);
  struct stat st;
  EXPECT_NE(::stat(dir.file("dst.img").c_str(), &st), 0);  // nothing was created
}

TEST_F(Jobs, NeverSetInputPathFailsBeforeAnythingIsOpened) {
  TempDir dir;
  ASSERT_EQ(obj()->put_ISOOutputFile(bstr(dir.file("dst.img").c_str()).get()), S_OK);
  ASSERT_EQ(obj()->Write(), S_OK);
  wait_idle();
  EXPECT_EQ(static_cast<std::uint32_t>(last_error()) & 0xFFFF0000u, 0x80070000u);
}

std::mutex g_seen_mutex;
std::vector<std::pair<LONG, std::string>> g_seen;
std::thread::id g_callback_thread;

void record_progress(LONG, LONG phase, LONG, const char* text) {
  std::lock_guard<std::mutex> g(g_seen_mutex);
  g_seen.emplace_back(phase, text);
  g_callback_thread = std::this_thread::get_id();
}

TEST_F(Jobs, TestWriteProducesNoFileAndReportsTestMessages) {
  TempDir dir;
  const std::string src = dir.write("src.img", pattern(70000));
  const std::string dst = dir.file("dst.img");
  set_paths(src, dst.c_str());
  {
    std::lock_guard<std::mutex> g(g_seen_mutex);
    g_seen.clear();
  }
  native()->set_progress_callback(record_progress);
  ASSERT_EQ(obj()->TestWrite(), S_OK);
  wait_idle();
  native()->set_progress_callback(nullptr);
  EXPECT_EQ(last_error(), S_OK);
  struct stat st;
  EXPECT_NE(::stat(dst.c_str(), &st), 0);
  std::lock_guard<std::mutex> g(g_seen_mutex);
  ASSERT_FALSE(g_seen.empty());
  // The job start's own report is never passed to the callback.
  EXPECT_EQ(g_seen.front().second, "Test writing data to ISO file.");
  EXPECT_EQ(g_seen.back().second, "Operation completed.");
  EXPECT_NE(g_callback_thread, std::this_thread::get_id());
}

// The callback sees what GetProgress would return at that moment.
IZKVIZIvidev* g_probe_target = nullptr;
std::atomic<int> g_mismatches{0};
void compare_with_get_progress(LONG state, LONG phase, LONG complete, const char* text) {
  LONG s, p, c;
  BSTR d = nullptr;
  g_probe_target->GetProgress(&s, &p, &c, &d);
  if (s != state || p != phase || c != complete || text::bstr_to_ansi(d) != text) ++g_mismatches;
  SysFreeString(d);
}

TEST_F(Jobs, CallbackValuesMatchGetProgress) {
  TempDir dir;
  const std::string src = dir.write("src.img", pattern(200000));
  set_paths(src, dir.file("dst.img").c_str());
  g_probe_target = obj();
  g_mismatches = 0;
  native()->set_progress_callback(compare_with_get_progress);
  ASSERT_EQ(obj()->Write(), S_OK);
  wait_idle();
  native()->set_progress_callback(nullptr);
  EXPECT_EQ(g_mismatches.load(), 0);
}

TEST_F(Jobs, StartWhileBusyIsRefusedAndSettingsStay) {
  // No image file and no drive: the job waits for a drive, so it stays busy.
  ASSERT_EQ(obj()->put_InputPath(bstr("/nonexistent").get()), S_OK);
  ASSERT_EQ(obj()->Write(), S_OK);
  EXPECT_EQ(obj()->Write(), kBusy);
  EXPECT_EQ(obj()->TestWrite(), kBusy);
  EXPECT_EQ(obj()->Erase(), kBusy);
  EXPECT_EQ(obj()->ResetToDefaults(), kBusy);
  EXPECT_EQ(obj()->put_InputPath(bstr("/other").get()), kBusy);
  EXPECT_EQ(obj()->put_VolumeName(bstr("V").get()), kBusy);
  EXPECT_EQ(obj()->put_ISOOutputFile(bstr("/x").get()), kBusy);
  EXPECT_EQ(obj()->put_AutoEject(VARIANT_FALSE), kBusy);
  EXPECT_EQ(obj()->put_ReserveCDTrackOnWriting(VARIANT_FALSE), kBusy);
  EXPECT_EQ(obj()->put_CurrentDrive(0), kBusy);
  EXPECT_EQ(obj()->put_CurrentSpeed(0), kBusy);
  EXPECT_EQ(obj()->RefreshDriveList(), kBusy);
  EXPECT_EQ(obj()->RefreshSpeedList(), kBusy);
  EXPECT_EQ(obj()->EjectDisc(), kBusy);
  EXPECT_EQ(obj()->LoadDisc(), kBusy);
  LONG v = 7;
  EXPECT_EQ(obj()->get_DiscCapacity(&v), kBusy);
  EXPECT_EQ(obj()->get_ImageSize(&v), S_OK);
  EXPECT_EQ(v, 0);
  EXPECT_EQ(last_error(), 0);  // cleared by the start
  UniqueBstr input;
  obj()->get_InputPath(input.out());
  EXPECT_EQ(str(input.get()), "/nonexistent");
  EXPECT_EQ(progress().description, "Initializing write engine.");

  // Cancel ends the drive wait between attempts.
  ASSERT_EQ(obj()->Cancel(), S_OK);
  wait_idle();
  EXPECT_EQ(last_error(), E_ABORT);
  const Progress p = progress();
  EXPECT_EQ(p.phase, ZKVIZIvidev_Progress_Aborted);
  EXPECT_EQ(p.complete, 0);
  EXPECT_EQ(p.description, "Aborted Operation.");
}

// What a client's callback uses, which the client frees once State reads
// Idle: the drive wait's last report must have returned by then.
struct CallbackContext {
  explicit CallbackContext(IZKVIZIvidev* o) : object(o) {}
  IZKVIZIvidev* object;
  std::atomic<int> calls{0};
  std::atomic<bool> state_was_idle{false};
  LONG reported_state = -1;
  std::string reported_text;
};
std::atomic<CallbackContext*> g_context{nullptr};
ManualResetEvent g_last_report;

void use_context(LONG state, LONG, LONG, const char* text) {
  CallbackContext* c = g_context.load();
  if (!c) return;
  LONG now = -1;
  c->object->get_State(&now);
  if (now == ZKVIZIvidev_State_Idle) c->state_was_idle = true;
  c->reported_state = state;
  c->reported_text = text;
  ++c->calls;
  g_last_report.set();
}

TEST_F(Jobs, StateTurnsIdleOnlyAfterTheDriveWaitsLastCallbackHasReturned) {
  g_last_report.reset();
  auto* context = new CallbackContext(obj());
  g_context = context;
  native()->set_progress_callback(use_context);
  ASSERT_EQ(obj()->put_InputPath(bstr("/nonexistent").get()), S_OK);
  ASSERT_EQ(obj()->Write(), S_OK);
  ASSERT_EQ(obj()->Cancel(), S_OK);
  wait_idle();
  // The client is done with its context once State reads Idle.
  g_context = nullptr;
  EXPECT_EQ(context->calls, 1);
  EXPECT_FALSE(context->state_was_idle) << "State read Idle while the last callback ran";
  // The callback itself is told the job has ended.
  EXPECT_EQ(context->reported_state, ZKVIZIvidev_State_Idle);
  EXPECT_EQ(context->reported_text, "Aborted Operation.");
  delete context;
  EXPECT_EQ(g_last_report.wait(0), WaitResult::kSignaled);
  const Progress p = progress();
  EXPECT_EQ(p.state, ZKVIZIvidev_State_Idle);
  EXPECT_EQ(p.phase, ZKVIZIvidev_Progress_Aborted);
  EXPECT_EQ(last_error(), E_ABORT);
  native()->set_progress_callback(nullptr);
}

TEST_F(Jobs, DriveWaitGivesUpAfterTwentySeconds) {
  AcceleratedClock fast(1000);
  ClockScope use(clock(), fast);
  // An empty image file name counts as none: the job waits for a drive.
  ASSERT_EQ(obj()->put_InputPath(bstr("/nonexistent").get()), S_OK);
  ASSERT_EQ(obj()->put_ISOOutputFile(bstr("").get()), S_OK);
  ASSERT_EQ(obj()->Write(), S_OK);
  wait_idle();
  EXPECT_EQ(last_error(), E_FAIL);
  const Progress p = progress();
  EXPECT_EQ(p.state, ZKVIZIvidev_State_Idle);
  EXPECT_EQ(p.phase, ZKVIZIvidev_Progress_Aborted);
  EXPECT_EQ(p.description, "Aborted Operation.");
}

TEST_F(Jobs, CancelWhileIdleIsClearedByTheNextStart) {
  TempDir dir;
  const std::string src = dir.write("src.img", pattern(4096));
  set_paths(src, dir.file("dst.img").c_str());
  ASSERT_EQ(obj()->Cancel(), S_OK);
  LONG sectors = 9;
  ASSERT_EQ(obj()->get_ImageSize(&sectors), S_OK);
  EXPECT_EQ(sectors, 0);  // a pending stop request makes the size query give up
  ASSERT_EQ(obj()->Write(), S_OK);
  wait_idle();
  EXPECT_EQ(last_error(), S_OK);
  EXPECT_EQ(read_all(dir.file("dst.img")).size(), 4096u);
}

IZKVIZIvidev* g_cancel_target = nullptr;
void cancel_on_first_flush(LONG, LONG phase, LONG complete, const char*) {
  if (phase == ZKVIZIvidev_Progress_Writing && complete > 0) g_cancel_target->Cancel();
}

TEST_F(Jobs, CancelDuringWritingEndsWithAbortReport) {
  TempDir dir;
  const std::string src = dir.write("src.img", pattern(3 * burner::kDirectCopyChunk));
  set_paths(src, dir.file("dst.img").c_str());
  g_cancel_target = obj();
  native()->set_progress_callback(cancel_on_first_flush);
  ASSERT_EQ(obj()->Write(), S_OK);
  wait_idle();
  native()->set_progress_callback(nullptr);
  EXPECT_EQ(last_error(), E_ABORT);
  const Progress p = progress();
  EXPECT_EQ(p.phase, ZKVIZIvidev_Progress_Aborted);
  EXPECT_EQ(p.description, "Error 0x80004004 occurred. Operation aborted.");
  // The partly written image stays on disk: what was copied before the stop,
  // the first copy of a hundredth of the image in whole sectors.
  const std::size_t image_sectors = 3 * burner::kDirectCopyChunk / 2048;
  EXPECT_EQ(read_all(dir.file("dst.img")).size(),
            image_sectors / burner::kDirectCopyReportsPerImage * 2048);
}

// A test write of an image file with no disc stores nothing, yet Cancel
// and the last Release end it as they end any copy. The source is sparse:
// large, and cheap to make.
std::atomic<bool> g_copy_started{false};
std::atomic<LONG> g_final_phase{-1};
void note_copy_progress(LONG, LONG phase, LONG complete, const char*) {
  if (phase == ZKVIZIvidev_Progress_Writing && complete > 0) g_copy_started = true;
  if (phase == ZKVIZIvidev_Progress_Aborted || phase == ZKVIZIvidev_Progress_Completed) {
    g_final_phase = phase;
  }
}

TEST_F(Jobs, TestWriteIntoNoTargetEndsAtCancelAndRelease) {
  TempDir dir;
  const std::string src = dir.write("sparse.img", {});
  if (::truncate(src.c_str(), 64ll << 30) != 0) GTEST_SKIP() << "no sparse files here";
  // The same object, cancelled first and then released.
  for (const bool release_it : {false, true}) {
    SCOPED_TRACE(release_it ? "Release" : "Cancel");
    set_paths(src, dir.file("never.img").c_str());
    g_copy_started = false;
    g_final_phase = -1;
    native()->set_progress_callback(note_copy_progress);
    ASSERT_EQ(obj()->TestWrite(), S_OK);
    while (!g_copy_started && state() != ZKVIZIvidev_State_Idle) viz::Sleep(1);
    if (release_it) {
      release();  // returns once the worker has ended
    } else {
      ASSERT_EQ(obj()->Cancel(), S_OK);
      wait_idle();
      EXPECT_EQ(last_error(), E_ABORT);
      EXPECT_EQ(progress().description, "Error 0x80004004 occurred. Operation aborted.");
      native()->set_progress_callback(nullptr);
    }
    EXPECT_EQ(g_final_phase.load(), ZKVIZIvidev_Progress_Aborted);
  }
}

#ifndef _WIN32
// An image file target that is a pipe: with no program reading it the job
// fails at once and says so; with a reader it gets the image whole, and a
// reader that stops early fails the job instead of ending the process.
std::atomic<int> g_holding_writer{-1};

TEST_F(Jobs, PipeAsImageFileNeedsAReader) {
  TempDir dir;
  // More than a pipe holds, so a reader that stops early is met.
  const auto data = pattern(1000000);
  const std::string src = dir.write("src.img", data);
  const std::string pipe = dir.file("pipe");
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  set_paths(src, pipe.c_str());

  ASSERT_EQ(obj()->Write(), S_OK);
  wait_idle();
  EXPECT_EQ(last_error(), HRESULT_FROM_WIN32(ERROR_PIPE_NOT_CONNECTED));
  EXPECT_EQ(progress().phase, ZKVIZIvidev_Progress_Aborted);

  for (const std::size_t read_limit : {std::size_t{1} << 30, std::size_t{4096}}) {
    SCOPED_TRACE(read_limit);
    // Opened before the job starts, so the job finds its reader; a writer
    // of the test's own keeps the reads from ending before the job's open,
    // and goes once the job has its target.
    const int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    ASSERT_EQ(::fcntl(reader, F_SETFL, 0), 0);
    g_holding_writer = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
    ASSERT_GE(g_holding_writer.load(), 0);
    native()->set_progress_callback([](LONG, LONG, LONG, const char* text) {
      if (std::string(text) == "Writing data to ISO file.") ::close(g_holding_writer.exchange(-1));
    });
    std::vector<unsigned char> got;
    std::thread drain([&] {
      unsigned char buf[4096];
      ssize_t r;
      while (got.size() < read_limit && (r = ::read(reader, buf, sizeof buf)) > 0) {
        got.insert(got.end(), buf, buf + r);
      }
      ::close(reader);
    });
    ASSERT_EQ(obj()->Write(), S_OK);
    wait_idle();
    drain.join();
    native()->set_progress_callback(nullptr);
    if (read_limit == 4096) {
      EXPECT_EQ(last_error(), HRESULT_FROM_WIN32(ERROR_BROKEN_PIPE));
      EXPECT_EQ(progress().phase, ZKVIZIvidev_Progress_Aborted);
      continue;
    }
    EXPECT_EQ(last_error(), S_OK) << progress().description;
    ASSERT_EQ(got.size(), (data.size() + 2047) / 2048 * 2048);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), got.begin()));
  }
}

// A reader that holds the pipe open and reads nothing: the job waits for
// room in the pipe, and Cancel or the last Release still end it.
TEST_F(Jobs, PipeReaderThatReadsNothingHoldsNeitherCancelNorRelease) {
  TempDir dir;
  const std::string src = dir.write("src.img", pattern(1000000));  // more than a pipe holds
  const std::string pipe = dir.file("pipe");
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  const int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  // The same object, cancelled first and then released.
  for (const bool release_it : {false, true}) {
    SCOPED_TRACE(release_it ? "Release" : "Cancel");
    set_paths(src, pipe.c_str());
    g_final_phase = -1;
    g_copy_started = false;
    native()->set_progress_callback([](LONG, LONG phase, LONG, const char* text) {
      if (std::string(text) == "Writing data to ISO file.") g_copy_started = true;
      if (phase == ZKVIZIvidev_Progress_Aborted || phase == ZKVIZIvidev_Progress_Completed) {
        g_final_phase = phase;
      }
    });
    ASSERT_EQ(obj()->Write(), S_OK);
    while (!g_copy_started && state() != ZKVIZIvidev_State_Idle) viz::Sleep(1);
    if (release_it) {
      release();  // returns once the worker has ended
    } else {
      ASSERT_EQ(obj()->Cancel(), S_OK);
      wait_idle();
      EXPECT_EQ(last_error(), E_ABORT);
      native()->set_progress_callback(nullptr);
    }
    EXPECT_EQ(g_final_phase.load(), ZKVIZIvidev_Progress_Aborted);
  }
  ::close(reader);
}
#endif  // !_WIN32

TEST_F(Jobs, OutputThatIsTheSourceIsRefusedBeforeTruncation) {
  TempDir dir;
  const auto data = pattern(10000);
  const std::string src = dir.write("src.img", data);
  const std::string link = dir.file("link.img");
  ASSERT_EQ(::symlink(src.c_str(), link.c_str()), 0);
  for (const std::string& out : {src, link, dir.path() + "/./src.img"}) {
    set_paths(src, out.c_str());
    ASSERT_EQ(obj()->Write(), S_OK);
    wait_idle();
    EXPECT_EQ(last_error(), E_INVALIDARG) << out;
    EXPECT_EQ(read_all(src), data) << out;
  }
}

TEST_F(Jobs, SourceThatShrinksDuringTheCopyFailsTheJob) {
  // Small images go through the buffer; large ones are copied by the system.
  for (const std::size_t size : {std::size_t{100000}, std::size_t{3} << 20}) {
    TempDir dir;
    const std::string src = dir.write("src.img", pattern(size));
    set_paths(src, dir.file("dst.img").c_str());
    // The first report of the write phase comes before any data is copied.
    static std::string s_src;
    s_src = src;
    native()->set_progress_callback([](LONG, LONG, LONG, const char* text) {
      if (std::string(text) == "Writing data to ISO file.") ::truncate(s_src.c_str(), 5000);
    });
    ASSERT_EQ(obj()->Write(), S_OK);
    wait_idle();
    native()->set_progress_callback(nullptr);
    EXPECT_EQ(last_error(), HRESULT_FROM_WIN32(ERROR_HANDLE_EOF)) << size;
    EXPECT_EQ(progress().phase, ZKVIZIvidev_Progress_Aborted) << size;
  }
}

TEST_F(Jobs, FullDiskIsAFailureNeverACompletion) {
  struct stat st;
  if (::stat("/dev/full", &st) != 0) GTEST_SKIP() << "no /dev/full";
  TempDir dir;
  const std::string src = dir.write("src.img", pattern(40000));
  set_paths(src, "/dev/full");
  ASSERT_EQ(obj()->Write(), S_OK);
  wait_idle();
  EXPECT_EQ(last_error(), HRESULT_FROM_WIN32(ERROR_DISK_FULL));
  EXPECT_EQ(progress().description, "Error 0x80070070 occurred. Operation aborted.");
}

TEST_F(Jobs, DestructionDuringAJobWaitsForItsEnd) {
  static std::atomic<int> s_reports{0};
  s_reports = 0;
  native()->set_progress_callback([](LONG, LONG phase, LONG, const char*) {
    if (phase == ZKVIZIvidev_Progress_Aborted) ++s_reports;
  });
  ASSERT_EQ(obj()->put_InputPath(bstr("/nonexistent").get()), S_OK);
  ASSERT_EQ(obj()->Write(), S_OK);  // waits for a drive for up to 20 s
  release();                        // returns only once the worker has ended
  EXPECT_EQ(s_reports.load(), 1);
}

}  // namespace
}  // namespace viz::test

namespace viz::test {
namespace {

// The last reference released from inside the progress callback, on the
// worker: the object must outlive its job (the worker cannot wait for
// itself), stop it as a destruction does, and then go.
IZKVIZIvidev* g_release_target = nullptr;
std::atomic<int> g_reports_after_release{0};
std::atomic<LONG> g_last_phase{-1};
void release_on_first_flush(LONG, LONG phase, LONG complete, const char*) {
  if (IZKVIZIvidev* o = g_release_target;
      o && phase == ZKVIZIvidev_Progress_Writing && complete > 0) {
    g_release_target = nullptr;
    o->Release();
    return;
  }
  if (!g_release_target) ++g_reports_after_release;
  g_last_phase = phase;
}

TEST_F(Jobs, LastReleaseInsideTheCallbackKeepsTheObjectUntilItsJobEnds) {
  TempDir dir;
  const std::string src = dir.write("src.img", pattern(3 * burner::kDirectCopyChunk));
  set_paths(src, dir.file("dst.img").c_str());
  g_reports_after_release = 0;
  g_release_target = obj();
  native()->set_progress_callback(release_on_first_flush);
  ASSERT_EQ(DllCanUnloadNow(), S_FALSE);
  ASSERT_EQ(obj()->Write(), S_OK);
  take();  // the callback holds the last reference now
  // The object is gone once no object of the module is left.
  for (int i = 0; i < 20000 && DllCanUnloadNow() != S_OK; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(DllCanUnloadNow(), S_OK);
  // The job went on to its abort steps and its one final report.
  EXPECT_GE(g_reports_after_release.load(), 1);
  EXPECT_EQ(g_last_phase.load(), ZKVIZIvidev_Progress_Aborted);
}

}  // namespace
}  // namespace viz::test
