// The writer drives of the machine, the selection among them and the disc
// type vocabulary members.
#include <cstdio>
#include <new>

#include "drive/disc_types.h"
#include "state.h"

namespace viz::drive {
namespace {

// CD-R, CD-RW, DVD-R and DVD-RAM write bits of the capabilities page.
constexpr std::uint8_t kWriterBits = 0x33;
constexpr const char* kTag = "RefreshDriveList";
// A drive that has just been given a disc answers NOT READY (04/01
// becoming ready) for a few seconds: discovery asks again for this long.
constexpr std::uint32_t kBecomingReadyWindowMs = 5000;
constexpr std::uint32_t kBecomingReadyPollMs = 50;

// The window in which NOT READY answers are asked again; it ends early at
// a cancel request or the owner's destruction, as every wait does.
class ReadyWindow {
 public:
  ReadyWindow(DriveHost& host, Clock& clock, std::uint32_t ms)
      : host_(host), clock_(clock), start_(clock.tick_count()), ms_(ms) {}
  // False once the window has passed or a stop was asked; else pauses.
  bool pause() {
    if (clock_.tick_count() - start_ >= ms_ || host_.get_stop_level() != StopLevel::kRun) {
      return false;
    }
    clock_.sleep(kBecomingReadyPollMs);
    return true;
  }

 private:
  DriveHost& host_;
  Clock& clock_;
  std::uint32_t start_;
  std::uint32_t ms_;
};

// NOT READY, LOGICAL UNIT NOT READY (2/04/xx): the unit will answer.
bool not_ready_yet(const Request& r) {
  return r.status() == kStatusCheckCondition &&
         r.sense(mmc::sense::fixed::kKey) == mmc::sense::kNotReady &&
         r.sense(mmc::sense::fixed::kAsc) == mmc::sense::kAscNotReady;
}

// Sends `request` on `device`, again while the unit is becoming ready and
// the window lasts. The send's result; the request holds the last answer.
HRESULT ask(DriveState& s, Device& device, const char* tag, Request& request, ReadyWindow* window) {
  for (;;) {
    HRESULT hr = send_on(s, device, tag, request);
    if (FAILED(hr) || !not_ready_yet(request) || window == nullptr || !window->pause()) return hr;
    request.prepare_resend();
  }
}

// ILLEGAL REQUEST: the drive answered, and has no such page or command.
bool refused_as_unknown(const Request& r) {
  return r.status() == kStatusCheckCondition &&
         (r.sense(mmc::sense::fixed::kKey) & mmc::sense::kKeyMask) == mmc::sense::kIllegalRequest;
}

// "did not answer MODE SENSE: NOT READY, ... (2/04/01)"
std::string not_answered(const char* question, const Request& r, HRESULT send_result) {
  std::string words = std::string("did not answer ") + question + ": ";
  char detail[64];
  if (FAILED(send_result)) {
    std::snprintf(detail, sizeof detail, "the command did not reach it (0x%08X)",
                  static_cast<unsigned>(send_result));
    return words + detail;
  }
  if (r.status() == kStatusCheckCondition) {
    std::uint8_t sense[kReqSenseBytes];
    for (std::size_t i = 0; i < kReqSenseBytes; ++i) sense[i] = r.sense(i);
    return words + sense_words(parse_sense(sense));
  }
  std::snprintf(detail, sizeof detail, "SCSI status 0x%02X", r.status());
  return words + detail;
}

// What a drive tells of itself through the capabilities page and the
// profile list.
struct DriveAnswers {
  bool writer = false;  // false: leave the drive out
  bool reader = false;  // it answered the capabilities page, and writes nothing
  std::uint8_t read_bits = 0;
  std::uint8_t write_bits = 0;
  bool has_get_configuration = false;
  std::vector<std::int32_t> disc_types;
  std::string problem;  // why the drive could not be asked, "" when it was
};

DriveAnswers ask_drive(DriveState& s, Device& device, const char* tag, ReadyWindow* window) {
  DriveAnswers a;
  LocalRequest caps;
  caps->init(Direction::kIn, capabilities_cdb(), kReplyBytes);
  HRESULT hr = ask(s, device, tag, *caps, window);
  if (SUCCEEDED(hr) && caps->status() == kStatusGood) {
    Reply reply = caps->reply();
    a.read_bits = capability_read_bits(reply);
    a.write_bits = capability_write_bits(reply);
    a.writer = (a.write_bits & kWriterBits) != 0;
    a.reader = !a.writer;
  } else if (SUCCEEDED(hr) && refused_as_unknown(*caps)) {
    return a;  // it answered: it knows no capabilities page
  } else {
    // A drive that cannot be asked now may well write: it is listed with
    // what is known, and asked again when it is opened.
    a.writer = true;
    a.problem = not_answered("MODE SENSE", *caps, hr);
    return a;
  }
  if (!a.writer) return a;

  LocalRequest config;
  config->init(Direction::kIn, profile_list_cdb(), kReplyBytes);
  hr = ask(s, device, tag, *config, window);
  if (SUCCEEDED(hr) && config->status() == kStatusGood) {
    a.has_get_configuration = true;
    merge_profile_list(config->reply(), a.disc_types);
    return a;
  }
  a.has_get_configuration = false;
  a.disc_types = cd_types_from_capabilities(a.read_bits, a.write_bits);
  if (FAILED(hr) || !refused_as_unknown(*config))
    a.problem = not_answered("GET CONFIGURATION", *config, hr);
  return a;
}

// Inspects the drive at `path`; true when it is listed, with `info` filled.
// A drive that answers but writes nothing is added to `readers`.
bool inspect_drive(DriveState& s, const std::string& path, DriveInfo& info,
                   std::vector<ReaderDrive>& readers, ReadyWindow& window) {
  Device device;
  if (FAILED(device.open(s.devices, path, false))) return false;

  LocalRequest inquiry;
  inquiry->init(Direction::kIn, inquiry_cdb(), kReplyBytes);
  send_on(s, device, kTag, *inquiry);  // only wakes the drive; outcome unused

  DriveAnswers answers = ask_drive(s, device, kTag, &window);
  std::string product;
  DWORD error = 0;
  const bool named = device.product_id(kTag, product, error) && !product.empty();
  if (!answers.writer) {
    if (answers.reader && named) readers.push_back({std::move(product), path});
    return false;
  }
  // A drive that answered is listed only with its name; one that could not
  // be asked is listed by what is known.
  if (!named && answers.problem.empty()) return false;
  info.has_get_configuration = answers.has_get_configuration;
  info.disc_types = std::move(answers.disc_types);
  info.problem = std::move(answers.problem);
  info.name = std::move(product);
  info.device_path = path;
  return true;
}

}  // namespace

// A drive that could not be asked at discovery is asked again on the open
// device, with no wait: what it answers now completes its record.
void complete_drive_record(DriveState& s, std::int32_t index, const std::string& path) {
  DriveAnswers answers = ask_drive(s, s.device, "open_device", nullptr);
  if (!answers.problem.empty() || !answers.writer) return;
  std::lock_guard<std::mutex> lists(s.lists_lock);
  if (index < 0 || static_cast<std::size_t>(index) >= s.drives.size()) return;
  DriveInfo& info = s.drives[static_cast<std::size_t>(index)];
  if (info.device_path != path) return;
  info.has_get_configuration = answers.has_get_configuration;
  info.disc_types = std::move(answers.disc_types);
  info.problem.clear();
  s.use_get_configuration = info.has_get_configuration;
}

HRESULT DriveControl::refresh_drive_list() {
  // Nobody else may open a drive while the list is rebuilt under it.
  AccessScope scope(s_->access);
  {
    // clear_drive_list keeps the selection: it may now point past the end.
    std::lock_guard<std::mutex> lists(s_->lists_lock);
    s_->drives.clear();
    s_->readers.clear();
  }
  try {
    std::vector<std::string> paths;
    HRESULT hr = drive::enumerate_cdrom_interfaces(s_->devices, paths);
    if (FAILED(hr)) return hr;
    ReadyWindow window(host_, s_->clock, kBecomingReadyWindowMs);
    for (const std::string& path : paths) {
      DriveInfo info;
      std::vector<ReaderDrive> readers;
      const bool listed = inspect_drive(*s_, path, info, readers, window);
      std::lock_guard<std::mutex> lists(s_->lists_lock);
      for (ReaderDrive& r : readers) s_->readers.push_back(std::move(r));
      if (listed) s_->drives.push_back(std::move(info));
    }
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;  // the drives found so far stay listed
  }
  return S_OK;
}

std::optional<std::string> DriveControl::drive_problem(std::int32_t index) const {
  std::lock_guard<std::mutex> lists(s_->lists_lock);
  if (index < 0 || static_cast<std::size_t>(index) >= s_->drives.size()) return std::nullopt;
  const std::string& problem = s_->drives[static_cast<std::size_t>(index)].problem;
  if (problem.empty()) return std::nullopt;
  return problem;
}

std::int32_t DriveControl::drive_count() const {
  std::lock_guard<std::mutex> lists(s_->lists_lock);
  return static_cast<std::int32_t>(s_->drives.size());
}

HRESULT DriveControl::select_drive(std::int32_t index) {
  {
    std::lock_guard<std::mutex> lists(s_->lists_lock);
    if (index < -1 || index >= static_cast<std::int32_t>(s_->drives.size())) return E_INVALIDARG;
    if (index == s_->current_drive) return S_FALSE;
    s_->current_drive = index;
  }
  refresh_speed_list();  // the list now belongs to the new drive; failures leave it empty
  return S_OK;
}

std::optional<std::string> DriveControl::drive_name(std::int32_t index) const {
  if (index == -1) return "None";
  std::lock_guard<std::mutex> lists(s_->lists_lock);
  if (index < 0 || static_cast<std::size_t>(index) >= s_->drives.size()) return std::nullopt;
  return s_->drives[static_cast<std::size_t>(index)].name;
}

std::optional<std::string> DriveControl::drive_path(std::int32_t index) const {
  if (index == -1) return "";
  std::lock_guard<std::mutex> lists(s_->lists_lock);
  if (index < 0 || static_cast<std::size_t>(index) >= s_->drives.size()) return std::nullopt;
  return s_->drives[static_cast<std::size_t>(index)].device_path;
}

std::optional<std::vector<std::int32_t>> DriveControl::drive_disc_types(std::int32_t index) const {
  if (index == -1) return std::vector<std::int32_t>{};
  std::lock_guard<std::mutex> lists(s_->lists_lock);
  if (index < 0 || static_cast<std::size_t>(index) >= s_->drives.size()) return std::nullopt;
  return s_->drives[static_cast<std::size_t>(index)].disc_types;
}

bool DriveControl::system_supported() {
  return drive::system_supported();
}

}  // namespace viz::drive
