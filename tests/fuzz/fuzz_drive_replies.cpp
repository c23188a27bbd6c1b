// The drive layer against a device whose replies come from the input: every
// command the layer sends is answered with the next record of the input
// (status, sense, data), so profile lists, disc and track information,
// format capacities, mode pages, mechanism status, event status and sense
// all arrive as the input says. Whatever they say, the lists and values the
// layer reports must stay within their ranges.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/stop_level.h"
#include "drive/disc_types.h"
#include "drive/drive_control.h"
#include "fuzz_check.h"
#include "platform/com.h"
#include "platform/devices.h"
#include "platform/scsi.h"
#include "vdrive/virtual_writer.h"

namespace {

// Each record: one byte of status (bit 0: CHECK CONDITION, bit 1: the send
// fails), then for CHECK CONDITION 18 bytes of sense, then one byte of
// length and that many data bytes. An exhausted input fails every send.
class ScriptedDevice : public viz::devices::VirtualDevice {
 public:
  void load(const std::uint8_t* data, std::size_t size) {
    data_ = data;
    size_ = size;
    at_ = 0;
  }
  std::string device_path() const override { return "virtual:0"; }
  bool present() const override { return true; }
  DWORD acquire_handle(bool) override { return 0; }
  void release_handle(bool) override {}
  std::string vendor() const override { return "FUZZ"; }
  std::string product() const override { return "SCRIPTED"; }
  std::string revision() const override { return "0"; }

  DWORD execute(std::span<std::uint8_t> request) override {
    viz::scsi::PassThroughHeader h;
    VIZ_FUZZ_CHECK(viz::scsi::check_request(request, h) == 0);  // the layer sends sound requests
    if (at_ >= size_) return 1117;                              // ERROR_IO_DEVICE
    const std::uint8_t control = data_[at_++];
    if (control & 2) return 1117;
    std::vector<std::uint8_t> sense;
    if (control & 1) {
      const std::size_t n = std::min<std::size_t>(18, size_ - at_);
      sense.assign(data_ + at_, data_ + at_ + n);
      at_ += n;
    }
    std::size_t length = at_ < size_ ? data_[at_++] : 0;
    length = std::min({length, size_ - at_, std::size_t{h.data_transfer_length}});
    if (h.data_in == viz::scsi::SCSI_IOCTL_DATA_IN) {
      std::copy_n(data_ + at_, length, request.data() + h.data_buffer_offset);
    }
    at_ += length;
    viz::scsi::complete_request(
        request, h, (control & 1) ? viz::scsi::kStatusCheckCondition : viz::scsi::kStatusGood,
        sense, static_cast<std::uint32_t>(length));
    return 0;
  }

 private:
  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t at_ = 0;
};

// Seeds: a virtual writer answers, and its replies are written down in the
// input's form.
class RecordingDevice : public viz::devices::VirtualDevice {
 public:
  explicit RecordingDevice(const viz::vdrive::VirtualWriterConfig& config)
      : writer_(config, viz::system_clock()) {}
  std::string device_path() const override { return "virtual:0"; }
  bool present() const override { return true; }
  DWORD acquire_handle(bool exclusive) override { return writer_.acquire_handle(exclusive); }
  void release_handle(bool exclusive) override { writer_.release_handle(exclusive); }
  std::string vendor() const override { return writer_.vendor(); }
  std::string product() const override { return writer_.product(); }
  std::string revision() const override { return writer_.revision(); }
  DWORD execute(std::span<std::uint8_t> request) override {
    const DWORD err = writer_.execute(request);
    viz::scsi::PassThroughHeader h = viz::scsi::decode_header(request.data());
    if (err != 0) {
      script_.push_back(2);
      return err;
    }
    const bool check_condition = h.scsi_status == viz::scsi::kStatusCheckCondition;
    script_.push_back(check_condition ? 1 : 0);
    if (check_condition) {
      const std::uint8_t* sense = request.data() + h.sense_info_offset;
      script_.insert(script_.end(), sense, sense + 18);
    }
    const std::size_t n = h.data_in == viz::scsi::SCSI_IOCTL_DATA_IN
                              ? std::min<std::size_t>(h.data_transfer_length, 255)
                              : 0;
    script_.push_back(static_cast<std::uint8_t>(n));
    const std::uint8_t* bytes = request.data() + h.data_buffer_offset;
    script_.insert(script_.end(), bytes, bytes + n);
    return 0;
  }
  const std::vector<std::uint8_t>& script() const { return script_; }

 private:
  viz::vdrive::VirtualWriter writer_;
  std::vector<std::uint8_t> script_;
};

std::shared_ptr<viz::devices::VirtualDevice> g_device;

// The drive layer's devices: the machine's and the one under test.
class FuzzDevices : public viz::devices::DeviceSource {
 public:
  std::vector<std::shared_ptr<viz::devices::VirtualDevice>> virtual_devices() const override {
    return {g_device};
  }
};

class Host : public viz::drive::DriveHost {
 public:
  viz::StopLevel get_stop_level() override { return viz::StopLevel::kRun; }
  void report_progress(std::int32_t) override {}
  bool job_running() override { return false; }
};

bool is_disc_type(std::int32_t t) {
  return t >= viz::drive::kFirstDiscType && t <= viz::drive::kLastDiscType;
}

void exercise();

// VIZ_FUZZ_MAKE_SEEDS=DIR: writes one seed per configuration of the
// virtual writer into DIR and exits.
void make_seeds(const std::string& dir) {
  const char* configs[] = {"media=dvd+r",
                           "media=dvd-rw",
                           "media=dvd+rw",
                           "media=cd-r",
                           "media=cd-rw,model=cd-writer",
                           "media=dvd-ram",
                           "media=none",
                           "media=dvd+r-dl,get-configuration=0",
                           "media=dvd-rom,model=dvd-reader"};
  int n = 0;
  for (const char* text : configs) {
    std::vector<viz::vdrive::VirtualWriterConfig> parsed;
    std::string error;
    if (!viz::vdrive::parse_virtual_drives(text, parsed, error) || parsed.empty()) continue;
    auto device = std::make_shared<RecordingDevice>(parsed[0]);
    g_device = device;
    exercise();
    const std::string path = dir + "/seed-" + std::to_string(n++);
    if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
      std::fwrite(device->script().data(), 1, device->script().size(), f);
      std::fclose(f);
    }
  }
  std::exit(0);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (const char* dir = std::getenv("VIZ_FUZZ_MAKE_SEEDS")) make_seeds(dir);
  g_device = std::make_shared<ScriptedDevice>();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static_cast<ScriptedDevice&>(*g_device).load(data, size);
  exercise();
  return 0;
}

namespace {

void exercise() {
  using viz::drive::DriveControl;
  Host host;
  const FuzzDevices devices;
  DriveControl drive(host, devices, viz::system_clock());
  if (FAILED(drive.refresh_drive_list())) return;
  const std::int32_t drives = drive.drive_count();
  VIZ_FUZZ_CHECK(drives >= 0 && drives <= 64);
  for (std::int32_t d = 0; d < drives; ++d) {
    std::optional<std::vector<std::int32_t>> types = drive.drive_disc_types(d);
    if (!types) continue;
    VIZ_FUZZ_CHECK(types->size() <= static_cast<std::size_t>(viz::drive::kLastDiscType + 1));
    for (std::int32_t t : *types) VIZ_FUZZ_CHECK(is_disc_type(t));
  }
  // The drive may have vanished from the list; the members must cope.
  drive.select_drive(drives - 1);
  VIZ_FUZZ_CHECK(is_disc_type(drive.disc_type()));
  drive.disc_capacity();
  drive.writeable();
  drive.test_writeable();
  drive.eraseable();
  drive.ejectable();
  drive.loadable();
  if (SUCCEEDED(drive.refresh_speed_list())) {
    const std::int32_t speeds = drive.speed_count();
    VIZ_FUZZ_CHECK(speeds >= 0 && speeds <= 256);
    for (std::int32_t i = 0; i < speeds; ++i) {
      VIZ_FUZZ_CHECK(drive.speed_value(i).has_value());
      drive.speed_name(i);
    }
  }
  drive.speed_list_changed();
}

}  // namespace
