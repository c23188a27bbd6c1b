/*
 * Judges whether a drive and its disc can take a job, and words the reason when they cannot.
 * prepare_disc_drive settles the drive and pulls in an open tray, refusal judges the disc's type
 * and state, and too_large compares the image with the free space; an empty optional from any of
 * them means no objection. refuse turns such words into output and an exit status.
 */
#include "refusals.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "commands.h"
#include "json_shapes.h"

namespace viz::cli {
namespace {

// The HRESULT is dropped: a getter that fails without writing v reads as false.
bool flag(Component& c, HRESULT (STDMETHODCALLTYPE IZKVIZIvidev::*get)(VARIANT_BOOL*)) {
  VARIANT_BOOL v = VARIANT_FALSE;
  (c.operator->()->*get)(&v);
  return v == VARIANT_TRUE;
}

}  // namespace

std::string drive_words(LONG index) {
  return "drive " + std::to_string(index);
}

std::optional<std::string> refusal(Component& c, LONG index, DiscJob job, bool force) {
  LONG type = -1;
  c->get_DiscType(&type);
  const std::string drive = drive_words(index);
  // An empty drive is no refusal, since the job may wait for a disc; nullopt is therefore no proof
  // that one is present.
  if (type == -1) {
    std::fprintf(stderr, "vizburn: %s has no disc: insert a %s disc (waiting; Ctrl-C stops)\n",
                 drive.c_str(), job == DiscJob::kErase ? "rewritable" : "blank or rewritable");
    return std::nullopt;
  }
  if (type == 0) {
    // force is looked at only here; it does not override the refusals of known types below.
    if (force) return std::nullopt;
    return drive +
           " holds a disc of a kind vizburn does not know (a DVD-R DL or an HD "
           "DVD, for example); it is neither recorded nor erased unless --force is given";
  }
  const std::string name = disc_type_name(c, type);
  const char* article = name.rfind("DVD-R", 0) == 0 && name != "DVD-ROM" ? "a" : "a";
  // A DVD-RAM takes neither BLANK nor the DVD+RW format: it is recorded
  // over as it is.
  const bool blanks = type != ZKVIZIvidev_DiscType_DVDRAM && flag(c, &IZKVIZIvidev::get_Erasable);
  if (job == DiscJob::kErase) {
    if (type == ZKVIZIvidev_DiscType_DVDRAM) {
      return drive +
             " holds a DVD-RAM, which is recorded over in place and needs no erasing "
             "('vizburn write' records over it)";
    }
    if (!blanks) {
      return drive + " holds " + article + " " + name + ", which cannot be erased";
    }
    return std::nullopt;
  }
  VARIANT_BOOL kind_writeable = VARIANT_FALSE;
  // The kind is asked about before the disc itself, so that the words can tell a kind that cannot
  // be recorded from a disc that is closed or full.
  c->GetDiscTypeWriteable(type, &kind_writeable);
  if (kind_writeable != VARIANT_TRUE) {
    return drive + " holds " + article + " " + name + ", which cannot be written";
  }
  if (!flag(c, &IZKVIZIvidev::get_Writeable)) {
    if (c.native()->disc_recording_unfinished()) {
      return drive + " holds " + article + " " + name +
             " with an unfinished recording (an open session, left by a recording that did "
             "not end), which cannot be written" +
             (blanks ? " ('vizburn erase' blanks it)" : "");
    }
    return drive + " holds " + article + " " + name +
           " that is closed or full, which cannot be written" +
           (blanks ? " ('vizburn erase' blanks it)" : "");
  }
  if (job == DiscJob::kTestWrite && !flag(c, &IZKVIZIvidev::get_TestWriteable)) {
    return std::string(article) + " " + name + " cannot be test-written";
  }
  return std::nullopt;
}

std::optional<Refusal> prepare_disc_drive(Component& c, LONG index, bool quiet) {
  // Asked before the tray is touched, so that a drive busy with another job is not told to load.
  if (HRESULT hr = c.native()->check_drive_free(); FAILED(hr)) {
    std::string why = failure_reason(c);
    if (why.empty()) why = drive_words(index) + " is in use by another job";
    return Refusal{why + " (" + hex_code(hr) + ")", hr};
  }
  if (!flag(c, &IZKVIZIvidev::get_Loadable)) return std::nullopt;
  if (HRESULT hr = c->LoadDisc(); FAILED(hr)) {
    std::string why = failure_reason(c);
    return Refusal{"the tray of " + drive_words(index) + " is open and could not be closed" +
                       (why.empty() ? std::string() : ": " + why),
                   hr};
  }
  if (!quiet)
    std::fprintf(stderr, "vizburn: %s: closed the open tray\n", drive_words(index).c_str());
  // A drive takes a few seconds to read the disc it has just pulled in; the
  // disc's checks wait for that, a bounded time.
  constexpr auto kLoadWait = std::chrono::seconds(8);
  constexpr auto kPoll = std::chrono::milliseconds(100);
  const auto until = std::chrono::steady_clock::now() + kLoadWait;
  LONG type = -1;
  // The type is read again before each test, so a disc recognised at once costs no sleep. Running
  // out of time is not an error: type is still -1, and nullopt is returned all the same.
  while (c->get_DiscType(&type), type == -1 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(kPoll);
  }
  return std::nullopt;
}

std::optional<std::string> too_large(Component& c, LONG index, LONG sectors) {
  LONG capacity = 0;
  if (sectors <= 0 || FAILED(c->get_DiscCapacity(&capacity))) return std::nullopt;
  // Every disc receives whole 16-sector buffers.
  const long long needed = (static_cast<long long>(sectors) + 15) / 16 * 16;
  // For 17 sectors needed is (17 + 15) / 16 * 16 = 32, so 20 free sectors are too few, while an
  // image of 32 stays at 32.
  if (needed <= capacity) return std::nullopt;
  std::string words = "the image does not fit on the disc in " + drive_words(index) +
                      ": the image needs " + std::to_string(sectors) + " sectors";
  if (needed != sectors)
    words += " (" + std::to_string(needed) + " as recorded in 16-sector blocks)";
  return words + "; the disc has " + std::to_string(capacity) + " free";
}

// The words go to stderr even when JSON is asked for. code reaches only the JSON; the exit status
// is the same for every refusal.
int refuse(const char* command, const std::string& words, bool json_out, HRESULT code) {
  std::fprintf(stderr, "vizburn %s: %s\n", command, words.c_str());
  if (json_out) print_job_json(command, code, words, 0, 0, std::nullopt, "", "", words);
  return kExitFailed;
}

}  // namespace viz::cli
