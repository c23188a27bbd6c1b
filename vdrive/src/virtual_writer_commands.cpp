// The virtual writer's command table and the commands that report: INQUIRY,
// TEST UNIT READY, GET CONFIGURATION, MODE SENSE/SELECT(10), READ DISC
// INFORMATION, READ TRACK INFORMATION, READ FORMAT CAPACITIES, MECHANISM
// STATUS and GET EVENT STATUS NOTIFICATION.
#include <algorithm>
#include <cstring>

#include "base/layout.h"
#include "mmc/replies.h"
#include "virtual_writer_impl.h"

namespace viz::vdrive {
namespace {

// Every command needs the CDB length of its opcode's group.
constexpr CommandRow kCommands[] = {
    // opcode, data, needs medium, answered while busy
    {mmc::op::kTestUnitReady, DataDirection::kNone, true, false, handle_test_unit_ready},
    {mmc::op::kFormatUnit, DataDirection::kOut, true, false, handle_format_unit},
    {mmc::op::kInquiry, DataDirection::kIn, false, true, handle_inquiry},
    {mmc::op::kStartStopUnit, DataDirection::kNone, false, false, handle_start_stop_unit},
    {mmc::op::kReadFormatCapacities, DataDirection::kIn, false, false,
     handle_read_format_capacities},
    {mmc::op::kReadCapacity, DataDirection::kIn, true, false, handle_read_capacity},
    {mmc::op::kRead10, DataDirection::kIn, true, false, handle_read10},
    {mmc::op::kWrite10, DataDirection::kOut, true, false, handle_write10},
    {mmc::op::kSynchronizeCache10, DataDirection::kNone, true, false, handle_synchronize_cache},
    {mmc::op::kGetConfiguration, DataDirection::kIn, false, true, handle_get_configuration},
    {mmc::op::kGetEventStatusNotification, DataDirection::kIn, false, true,
     handle_get_event_status},
    {mmc::op::kReadDiscInformation, DataDirection::kIn, true, false, handle_read_disc_information},
    {mmc::op::kReadTrackInformation, DataDirection::kIn, true, false,
     handle_read_track_information},
    {mmc::op::kReserveTrack, DataDirection::kNone, true, false, handle_reserve_track},
    {mmc::op::kModeSelect10, DataDirection::kOut, false, false, handle_mode_select},
    {mmc::op::kModeSense10, DataDirection::kIn, false, true, handle_mode_sense},
    {mmc::op::kCloseTrackSession, DataDirection::kNone, true, false, handle_close_track_session},
    {mmc::op::kBlank, DataDirection::kNone, true, false, handle_blank},
    {mmc::op::kSetCdSpeed, DataDirection::kNone, false, false, handle_set_cd_speed},
    {mmc::op::kMechanismStatus, DataDirection::kIn, false, true, handle_mechanism_status},
    {mmc::op::kPreventAllowMediumRemoval, DataDirection::kNone, false, true, handle_prevent_allow},
};

// Fills a fixed-width text field. A long string is cut to n bytes and a short one keeps the spaces
// set first, so no terminator is written: "AB" in a field of 8 gives two letters and six spaces.
// The memset has to come first.
void put_padded(std::uint8_t* p, const std::string& s, std::size_t n) {
  std::memset(p, ' ', n);
  std::memcpy(p, s.data(), std::min(n, s.size()));
}

// Returns 0 both when no medium can be reached and when the loaded medium's profile is not in the
// writer's own list. GET CONFIGURATION takes that 0 as "nothing current".
std::uint16_t current_profile(const VirtualWriterImpl& u) {
  if (!u.medium_accessible()) return 0;
  std::uint16_t p = u.medium().profile;
  return std::find(u.profiles.begin(), u.profiles.end(), p) != u.profiles.end() ? p : 0;
}

bool has_profile(const VirtualWriterImpl& u, std::uint16_t p) {
  return std::find(u.profiles.begin(), u.profiles.end(), p) != u.profiles.end();
}

// Disc information byte 2: erasable bit, state of the last session, disc status.
std::uint8_t disc_status_byte(const VirtualWriterImpl& u) {
  const DiscRecord& r = u.disc.record();
  const MediumModel& m = u.medium();
  std::uint8_t erasable = m.erasable ? 0x10 : 0x00;
  // A disc recorded over in place has no appendable state. Once formatted it reports 0x0F, and
  // before that just the erasable bit, as a blank disc does.
  if (m.layout == Layout::kRandom)
    return r.format == FormatState::kNone ? erasable : static_cast<std::uint8_t>(erasable | 0x0F);
  // The tests run from the most final state down and the first match wins. Bits 3-2 hold the state
  // of the last session and bits 1-0 that of the disc, so an erasable disc with an open session
  // gives 0x10 | 0x05 = 0x15.
  if (r.state == DiscState::kComplete) return erasable | 0x0E;
  if (r.session_open) return erasable | 0x05;
  if (r.state == DiscState::kAppendable) return erasable | 0x0D;
  return erasable;
}

// One track as the reporting commands see it, derived afresh for each command and not stored.
// Numbers and sessions count from 1; start, size and written are in blocks.
struct TrackView {
  std::uint32_t number;
  std::uint32_t session;
  std::uint32_t start;
  std::uint32_t size;
  std::uint32_t written;
  bool open;
  bool reserved;
};

// Turns the disc record into a list of tracks in ascending order. READ DISC INFORMATION and READ
// TRACK INFORMATION both work from it, so their numbers agree. If there is an open track it is the
// last element, which the lookup of track 0xFF relies on.
std::vector<TrackView> track_views(const VirtualWriterImpl& u) {
  const DiscRecord& r = u.disc.record();
  const MediumModel& m = u.medium();
  std::vector<TrackView> out;
  // A disc recorded over in place is shown as a single open track over the whole capacity,
  // whatever r.tracks holds.
  if (m.layout == Layout::kRandom) {
    out.push_back({1, 1, 0, u.capacity(), r.recorded, true, false});
    return out;
  }
  std::uint32_t n = 0;
  for (const TrackRecord& t : r.tracks)
    out.push_back({++n, t.session, t.start, t.size, t.size, false, false});
  // A sequential disc that is not complete gets one more track after the closed ones, in the
  // session after the last closed one. Read-only discs and complete ones get none.
  if (m.layout == Layout::kSequential && r.state != DiscState::kComplete) {
    std::uint32_t cap = u.capacity();
    // A reservation fixes the size; otherwise the track takes what is left of the disc. The
    // comparison keeps the unsigned subtraction from wrapping: capacity 1000 and start 300 give
    // 700, while start 1000 gives 0.
    std::uint32_t size =
        r.reserved != 0 ? r.reserved : (cap > r.track_start ? cap - r.track_start : 0);
    // The written count needs r.recorded to be at least r.track_start, as the subtraction is
    // unsigned.
    out.push_back({n + 1, r.sessions + 1, r.track_start, size, r.recorded - r.track_start, true,
                   r.reserved != 0});
  }
  return out;
}

// Builds the changeable-values form of page 05h, where a set bit marks a field the host may alter.
// The caller must supply 52 bytes: two of page header and the 0x32 counted in byte 1.
void fill_write_page_mask(std::uint8_t* page) {
  std::memset(page, 0, 52);
  page[0] = 0x05;
  page[1] = 0x32;
  page[2] = 0x7F;
  page[3] = 0xEF;
  page[4] = 0x0F;
  page[5] = 0x07;
  page[7] = 0x3F;
  page[8] = 0xFF;
  std::memset(page + 10, 0xFF, 6);
}

// Appends page 2Ah to out: 32 fixed bytes, then 4 for each write speed. For changeable values the
// body stays zero, which tells the host that no field of this page can be set.
void build_caps_page(const VirtualWriterImpl& u, std::vector<std::uint8_t>& out, bool changeable) {
  std::vector<SpeedDescriptor> speeds = u.speeds();
  std::size_t n = speeds.size();
  std::size_t base = out.size();
  out.resize(base + 32 + 4 * n, 0);
  // Take the pointer after the resize, which may move the buffer.
  std::uint8_t* p = out.data() + base;
  p[0] = 0x2A;
  // The length leaves out the two header bytes, so four speeds give 30 + 16 = 46. It is a single
  // byte and stops at 0xFF, which 57 speeds would pass with 258.
  p[1] = static_cast<std::uint8_t>(std::min<std::size_t>(30 + 4 * n, 0xFF));
  if (changeable) return;
  p[2] = u.read_caps;
  p[3] = u.write_caps;
  p[4] = 0x71;  // audio play, mode 2 form 1 and 2, multi-session
  p[5] = 0x01;
  // The loading mechanism goes in bits 7-5. Mechanism 1 with eject gives 0x20 | 0x08 | 0x01 =
  // 0x29. Feature 0003h in GET CONFIGURATION builds the same byte, so the two must change
  // together.
  p[6] =
      static_cast<std::uint8_t>((u.config.mechanism << 5) | (u.config.can_eject ? 0x08 : 0) | 0x01);
  std::uint16_t max_write = 0;
  for (const SpeedDescriptor& s : speeds) max_write = std::max(max_write, s.kbps);
  // A write_speed of 0 means that none is selected, and the fastest supported speed is then
  // reported as current.
  std::uint16_t current = u.write_speed != 0 ? u.write_speed : max_write;
  // read_caps is also byte 2 of this page, so the higher rate goes with the 0x08 bit the host sees
  // there.
  std::uint16_t max_read = (u.read_caps & 0x08) != 0 ? 22160 : 8467;
  put_be16(p + 8, max_read);
  put_be16(p + 12, 2048);  // buffer size, kB
  put_be16(p + 14, max_read);
  put_be16(p + 18, max_write);
  put_be16(p + 20, current);
  p[27] = u.rotation & 0x03;
  put_be16(p + 28, current);
  put_be16(p + 30, static_cast<std::uint32_t>(n));
  for (std::size_t i = 0; i < n; ++i) {
    // Each descriptor is a zero byte, the rotation and a two-byte speed. For i = 1 it starts at
    // byte 36, with the rotation at 37 and the speed at 38.
    p[32 + 4 * i + 1] = speeds[i].rotation & 0x03;
    put_be16(p + 32 + 4 * i + 2, speeds[i].kbps);
  }
}

}  // namespace

// Returns a pointer into the static table, valid for the life of the program, or nullptr for an
// opcode that has no row.
const CommandRow* find_command(std::uint8_t opcode) {
  for (const CommandRow& c : kCommands)
    if (c.opcode == opcode) return &c;
  return nullptr;
}

// The body has nothing to add: the conditions for this command are the flags in its kCommands row,
// which ask for a medium and no busy operation.
void handle_test_unit_ready(VirtualWriterImpl&, Command&) {}

void handle_inquiry(VirtualWriterImpl& u, Command& c) {
  if ((c.cdb[1] & 0x01) != 0)
    return c.check(sense::kIllegalRequest, sense::code::kInvalidFieldInCdb);  // EVPD
  std::uint8_t r[36] = {};
  r[0] = 0x05;  // CD/DVD device
  r[1] = 0x80;  // removable
  r[2] = 0x05;  // SPC-3
  r[3] = 0x02;  // response data format
  r[4] = sizeof r - 5;
  put_padded(r + 8, u.config.vendor, 8);
  put_padded(r + 16, u.config.product, 16);
  put_padded(r + 32, u.config.revision, 4);
  c.reply(r, sizeof r, c.allocation());
}

void handle_get_configuration(VirtualWriterImpl& u, Command& c) {
  const std::uint8_t rt = c.cdb[mmc::get_configuration_cdb::kRt] & 0x03;
  const std::uint16_t start = get_be16(c.cdb + mmc::get_configuration_cdb::kStartingFeature);
  if (rt == 3) return c.check(sense::kIllegalRequest, sense::code::kInvalidFieldInCdb);
  const std::uint16_t current = current_profile(u);
  const MediumModel& m = u.medium();
  const bool have = current != 0;

  struct Feature {
    std::uint16_t code;
    bool current;
    std::vector<std::uint8_t> body;  // bytes from 4 on
  };
  std::vector<Feature> features;
  {
    std::vector<std::uint8_t> list;
    std::size_t n = std::min<std::size_t>(u.profiles.size(), 63);
    for (std::size_t i = 0; i < n; ++i) {
      std::uint8_t d[4] = {};
      put_be16(d, u.profiles[i]);
      d[2] = u.profiles[i] == current ? 0x01 : 0x00;
      list.insert(list.end(), d, d + 4);
    }
    features.push_back({0x0000, true, list});
  }
  features.push_back({0x0001, true, {0x00, 0x00, 0x00, 0x02, 0x01, 0x00, 0x00, 0x00}});
  features.push_back({0x0002, true, {0x02, 0x00, 0x00, 0x00}});
  features.push_back({0x0003,
                      true,
                      {static_cast<std::uint8_t>((u.config.mechanism << 5) |
                                                 (u.config.can_eject ? 0x08 : 0) | 0x01),
                       0x00, 0x00, 0x00}});
  features.push_back({0x0010, have, {0x00, 0x00, 0x08, 0x00, 0x00, 0x10, 0x00, 0x00}});
  if (has_profile(u, profile::kCdRom))
    features.push_back({0x001E, have && !m.dvd, {0x00, 0x00, 0x00, 0x00}});
  if (has_profile(u, profile::kDvdRom))
    features.push_back({0x001F, have && m.dvd, {0x00, 0x00, 0x00, 0x00}});
  if (has_profile(u, profile::kDvdPlusRw))
    features.push_back({0x002A, have && current == profile::kDvdPlusRw, {0x01, 0x00, 0x00, 0x00}});
  if (has_profile(u, profile::kDvdPlusR))
    features.push_back({0x002B,
                        have && (current == profile::kDvdPlusR || current == profile::kDvdPlusRDl),
                        {0x01, 0x00, 0x00, 0x00}});
  if (has_profile(u, profile::kCdR))
    features.push_back({0x002D,
                        have && (current == profile::kCdR || current == profile::kCdRw),
                        {0x44, 0x00, 0x00, 0x00}});
  if (has_profile(u, profile::kDvdR))
    features.push_back({0x002F,
                        have && (current == profile::kDvdR || current == profile::kDvdRwSequential),
                        {0x44, 0x00, 0x00, 0x00}});
  // BD Read (0040h): class 0 BD-RE, BD-R and BD-ROM read bitmaps (version
  // 2 bits); BD Write (0041h): class 0 BD-RE and BD-R write bitmaps.
  if (has_profile(u, profile::kBdRom)) {
    std::vector<std::uint8_t> read(28, 0);
    read[5] = read[13] = read[21] = 0x04;
    features.push_back({0x0040, have && m.bd, read});
  }
  if (has_profile(u, profile::kBdRSequential) || has_profile(u, profile::kBdRe)) {
    std::vector<std::uint8_t> write(20, 0);
    write[5] = write[13] = 0x04;
    features.push_back({0x0041, have && m.bd && current != profile::kBdRom, write});
  }

  using namespace mmc;
  std::vector<std::uint8_t> r(feature_header::kSize, 0);
  put_field<feature_header::kCurrentProfile, enc::Be16>(r.data(), current);
  for (const Feature& f : features) {
    if (rt == 2 ? f.code != start : f.code < start) continue;
    if (rt == 1 && !f.current) continue;
    std::uint8_t h[feature_descriptor::kSize] = {};
    put_field<feature_descriptor::kFeatureCode, enc::Be16>(h, f.code);
    // Every feature is persistent here.
    put_field<feature_descriptor::kFlags, enc::U8>(
        h, 0x02 | (f.current ? feature_descriptor::kCurrentBit : 0x00));
    put_field<feature_descriptor::kAdditionalLength, enc::U8>(
        h, static_cast<std::uint32_t>(f.body.size()));
    r.insert(r.end(), h, h + sizeof h);
    r.insert(r.end(), f.body.begin(), f.body.end());
  }
  put_field<feature_header::kDataLength, enc::Be32>(
      r.data(), static_cast<std::uint32_t>(r.size() - feature_header::kDataLength.width));
  c.reply(r, c.allocation());
}

void handle_mode_sense(VirtualWriterImpl& u, Command& c) {
  using namespace mmc::mode_sense10_cdb;
  const std::uint8_t pc = c.cdb[kPage] >> 6;
  const std::uint8_t page = c.cdb[kPage] & kPageCodeMask;
  if (pc == 3) return c.check(sense::kIllegalRequest, sense::code::kSavingParametersNotSupported);
  if (c.cdb[kSubpage] != 0 || (page != 0x05 && page != 0x2A && page != 0x3F))
    return c.check(sense::kIllegalRequest, sense::code::kInvalidFieldInCdb);
  std::vector<std::uint8_t> r(8, 0);
  if (page == 0x05 || page == 0x3F) {
    std::uint8_t p[52];
    if (pc == 1) {
      fill_write_page_mask(p);
    } else if (pc == 2) {
      VirtualWriterImpl::default_write_page(p);
    } else {
      std::memcpy(p, u.write_page, sizeof p);
    }
    r.insert(r.end(), p, p + sizeof p);
  }
  if (page == 0x2A || page == 0x3F) build_caps_page(u, r, pc == 1);
  put_be16(r.data(), static_cast<std::uint32_t>(r.size() - 2));
  c.reply(r, c.allocation());
}

void handle_mode_select(VirtualWriterImpl& u, Command& c) {
  using namespace mmc::mode_select10_cdb;
  if ((c.cdb[kFlags] & kPfBit) == 0 || (c.cdb[kFlags] & kSpBit) != 0)
    return c.check(sense::kIllegalRequest, sense::code::kInvalidFieldInCdb);
  const std::uint32_t length = get_be16(c.cdb + kParameterListLength);
  if (length > c.data_length) {
    c.send_error = ERROR_INVALID_PARAMETER;
    return;
  }
  if (length == 0) return;
  if (length < 8) return c.check(sense::kIllegalRequest, sense::code::kParameterListLengthError);
  const std::uint8_t* d = c.data;
  // The mode data length is reserved in MODE SELECT: a strict drive refuses
  // a header that carries one.
  if (get_be16(d) != 0)
    return c.check(sense::kIllegalRequest, sense::code::kInvalidFieldInParameterList);
  std::uint32_t pos = 8 + get_be16(d + 6);
  if (pos > length) return c.check(sense::kIllegalRequest, sense::code::kParameterListLengthError);
  // Check every page before changing anything.
  std::vector<std::pair<const std::uint8_t*, std::uint32_t>> pages;
  while (pos + 2 <= length) {
    const std::uint8_t code = d[pos] & 0x3F;
    const std::uint32_t plen = d[pos + 1];
    if (pos + 2 + plen > length)
      return c.check(sense::kIllegalRequest, sense::code::kParameterListLengthError);
    if (code != 0x05 || plen < 14 || plen > 0x32)
      return c.check(sense::kIllegalRequest, sense::code::kInvalidFieldInParameterList);
    const std::uint8_t* p = d + pos;
    const std::uint8_t write_type = p[2] & 0x0F;
    const bool test_write = (p[2] & 0x10) != 0;
    if (write_type > 4 || (p[4] & 0x0F) > 13)
      return c.check(sense::kIllegalRequest, sense::code::kInvalidFieldInParameterList);
    // Real drives cannot simulate a recording on DVD+R, DVD+RW or DVD-RAM.
    if (test_write && u.medium_accessible() && !u.medium().test_write)
      return c.check(sense::kIllegalRequest, sense::code::kInvalidFieldInParameterList);
    pages.emplace_back(p, plen);
    pos += 2 + plen;
  }
  for (const auto& [p, plen] : pages) std::memcpy(u.write_page + 2, p + 2, plen);
}

void handle_read_disc_information(VirtualWriterImpl& u, Command& c) {
  if ((c.cdb[mmc::read_disc_information_cdb::kDataType] & 0x07) != 0)
    return c.check(sense::kIllegalRequest, sense::code::kInvalidFieldInCdb);
  const DiscRecord& rec = u.disc.record();
  const MediumModel& m = u.medium();
  std::vector<TrackView> tracks = track_views(u);
  std::uint8_t r[34] = {};
  using namespace mmc::disc_information;
  put_field<kDataLength, enc::Be16>(r, sizeof r - kDataLength.width);
  put_field<kStatus, enc::U8>(r, disc_status_byte(u));
  r[3] = 1;
  std::uint32_t last_session = 1;
  if (m.layout == Layout::kSequential)
    last_session = rec.state == DiscState::kComplete ? std::max<std::uint32_t>(rec.sessions, 1)
                                                     : rec.sessions + 1;
  else if (m.layout == Layout::kReadOnly)
    last_session = std::max<std::uint32_t>(rec.sessions, 1);
  std::uint32_t first_in_last = tracks.empty() ? 1 : tracks.back().number;
  for (auto it = tracks.rbegin(); it != tracks.rend(); ++it)
    if (it->session == last_session) first_in_last = it->number;
  std::uint32_t last_in_last = tracks.empty() ? 1 : tracks.back().number;
  r[4] = static_cast<std::uint8_t>(last_session);
  r[5] = static_cast<std::uint8_t>(first_in_last);
  r[6] = static_cast<std::uint8_t>(last_in_last);
  r[7] = 0x20;  // unrestricted use
  if (u.disc.record().medium == Medium::kDvdPlusRw) {
    constexpr std::uint8_t kBackground[] = {0x00, 0x02, 0x03};  // none, in progress, completed
    r[7] |= kBackground[static_cast<int>(rec.format)];
  }
  r[9] = static_cast<std::uint8_t>(last_session >> 8);
  r[10] = static_cast<std::uint8_t>(first_in_last >> 8);
  r[11] = static_cast<std::uint8_t>(last_in_last >> 8);
  const bool open = m.layout == Layout::kSequential && rec.state != DiscState::kComplete;
  put_be32(r + 16, open ? rec.track_start : 0xFFFFFFFF);
  put_be32(r + 20, open ? u.capacity() : 0xFFFFFFFF);
  c.reply(r, sizeof r, c.allocation());
}

void handle_read_track_information(VirtualWriterImpl& u, Command& c) {
  const std::uint8_t type = c.cdb[mmc::read_track_information_cdb::kAddressType] & 0x03;
  const std::uint32_t address = get_be32(c.cdb + mmc::read_track_information_cdb::kAddress);
  std::vector<TrackView> tracks = track_views(u);
  const TrackView* t = nullptr;
  if (type == 0) {
    for (const TrackView& v : tracks)
      if (address >= v.start && (address - v.start < v.size || (v.open && address == v.start)))
        t = &v;
    if (t == nullptr) return c.check(sense::kIllegalRequest, sense::code::kLbaOutOfRange);
  } else if (type == 1) {
    for (const TrackView& v : tracks)
      if (v.number == address || (address == 0xFF && v.open && &v == &tracks.back())) t = &v;
    if (t == nullptr) return c.check(sense::kIllegalRequest, sense::code::kInvalidFieldInCdb);
  } else {
    return c.check(sense::kIllegalRequest, sense::code::kInvalidFieldInCdb);
  }
  std::uint8_t r[48] = {};
  put_field<mmc::track_information::kDataLength, enc::Be16>(r, sizeof r - 2);
  r[2] = static_cast<std::uint8_t>(t->number);
  r[3] = static_cast<std::uint8_t>(t->session);
  r[5] = 0x04;  // data track, recorded uninterrupted
  r[6] = static_cast<std::uint8_t>((t->reserved ? 0x80 : 0x00) | (t->written == 0 ? 0x40 : 0x00) |
                                   (t->written == 0 ? 0x0F : 0x01));
  r[7] = static_cast<std::uint8_t>((t->open ? 0x01 : 0x00) | (t->written > 0 ? 0x02 : 0x00));
  using namespace mmc::track_information;
  put_field<kTrackStart, enc::Be32>(r, t->start);
  const std::uint32_t nwa = t->start + t->written;
  put_field<kNextWritable, enc::Be32>(r, t->open ? nwa : 0);
  put_field<kFreeBlocks, enc::Be32>(r, t->open && t->size > t->written ? t->size - t->written : 0);
  put_field<kTrackSize, enc::Be32>(r, t->size);
  put_be32(r + 28, t->written > 0 ? nwa - 1 : 0);
  r[32] = static_cast<std::uint8_t>(t->number >> 8);
  r[33] = static_cast<std::uint8_t>(t->session >> 8);
  c.reply(r, sizeof r, c.allocation());
}

// The share of a BD-RE the format with spare areas sets aside (its room
// is not taken from this writer's disc: it keeps the whole capacity).
constexpr std::uint32_t kBdSpareShare = 32;

void handle_read_format_capacities(VirtualWriterImpl& u, Command& c) {
  struct Descriptor {
    std::uint32_t blocks;
    std::uint8_t format_and_descriptor_type;  // bits 7-2 and bits 1-0
    std::uint32_t parameter;
  };
  std::vector<Descriptor> list;
  const DiscRecord& rec = u.disc.record();
  if (!u.medium_accessible()) {
    list.push_back({medium_capacity(Medium::kDvdR), 0x03, kSectorSize});
  } else {
    const std::uint32_t cap = u.capacity();
    switch (rec.medium) {
      case Medium::kDvdPlusRw:
        list.push_back({cap,
                        static_cast<std::uint8_t>(rec.format == FormatState::kNone ? 0x01 : 0x02),
                        kSectorSize});
        list.push_back({cap, 0x26 << 2, 0});
        break;
      case Medium::kDvdRw:
        list.push_back({cap, 0x01, kSectorSize});
        list.push_back({cap, 0x00 << 2, 0});
        list.push_back({cap, 0x15 << 2, 0});
        break;
      case Medium::kBdRe:
        // The whole disc without spare areas, or with them less their room.
        list.push_back({cap,
                        static_cast<std::uint8_t>(rec.format == FormatState::kNone ? 0x01 : 0x02),
                        kSectorSize});
        list.push_back({cap - cap / kBdSpareShare, 0x30 << 2, cap / kBdSpareShare});
        list.push_back({cap, 0x31 << 2, 0});
        break;
      case Medium::kDvdRwRo:
      case Medium::kDvdRam:
        list.push_back({cap, 0x02, kSectorSize});
        list.push_back({cap, 0x00 << 2, 0});
        break;
      default:
        list.push_back({cap,
                        static_cast<std::uint8_t>(rec.state == DiscState::kBlank ? 0x01 : 0x02),
                        kSectorSize});
        break;
    }
  }
  using namespace mmc;
  std::vector<std::uint8_t> r(capacity_list_header::kSize, 0);
  put_field<capacity_list_header::kListLength, enc::U8>(
      r.data(), static_cast<std::uint32_t>(capacity_descriptor::kSize * list.size()));
  for (const Descriptor& d : list) {
    std::uint8_t b[capacity_descriptor::kSize] = {};
    put_field<capacity_descriptor::kBlocks, enc::Be32>(b, d.blocks);
    put_field<capacity_descriptor::kType, enc::U8>(b, d.format_and_descriptor_type);
    put_field<capacity_descriptor::kParameter, enc::Be24>(b, d.parameter);
    r.insert(r.end(), b, b + sizeof b);
  }
  c.reply(r, c.allocation());
}

void handle_read_capacity(VirtualWriterImpl& u, Command& c) {
  // The last block that can be read: of the whole disc where it is recorded
  // over in place, else of what is recorded.
  const std::uint32_t blocks =
      u.medium().layout == Layout::kRandom ? u.capacity() : u.disc.record().recorded;
  using namespace mmc::read_capacity_reply;
  std::uint8_t r[kSize] = {};
  put_field<kLastBlock, enc::Be32>(r, blocks > 0 ? blocks - 1 : 0);
  put_field<kBlockLength, enc::Be32>(r, kSectorSize);
  c.reply(r, sizeof r, sizeof r);
}

void handle_mechanism_status(VirtualWriterImpl& u, Command& c) {
  std::uint8_t r[8] = {};
  using namespace mmc::mechanism_status_header;
  put_field<kMechanismState, enc::U8>(r, u.tray_open ? kDoorOpenBit : 0x00);
  c.reply(r, sizeof r, c.allocation());
}

void handle_get_event_status(VirtualWriterImpl& u, Command& c) {
  using namespace mmc::get_event_status_notification_cdb;
  if ((c.cdb[kPolled] & kPolledBit) == 0)
    return c.check(sense::kIllegalRequest, sense::code::kInvalidFieldInCdb);
  constexpr std::uint8_t kSupported = kClassMediaBit | kClassDeviceBusyBit;
  const std::uint8_t request = c.cdb[kClassRequest];
  using mmc::event_header::kEventDataLength;
  std::uint8_t r[8] = {};
  put_field<mmc::event_header::kSupportedClasses, enc::U8>(r, kSupported);
  std::size_t size = sizeof r;
  // The event data length counts the bytes after its own field.
  const std::uint32_t with_event = sizeof r - kEventDataLength.width;
  if ((request & kClassDeviceBusyBit) != 0) {
    using namespace mmc::busy_event;
    const bool busy = u.busy_kind != BusyKind::kNone;
    const std::uint32_t units = (u.busy_remaining() + 99) / 100;
    put_field<kEventDataLength, enc::Be16>(r, with_event);
    put_field<mmc::event_header::kClass, enc::U8>(r, mmc::event_header::kClassDeviceBusy);
    put_field<kEventCode, enc::U8>(r, busy ? 0x01 : 0x00);
    put_field<kBusyStatus, enc::U8>(r, busy ? 0x01 : 0x00);
    put_field<kTime, enc::Be16>(r, std::min<std::uint32_t>(units, 0xFFFF));
  } else if ((request & kClassMediaBit) != 0) {
    using namespace mmc::media_event;
    put_field<kEventDataLength, enc::Be16>(r, with_event);
    put_field<mmc::event_header::kClass, enc::U8>(r, mmc::event_header::kClassMedia);
    // Media removal or new media.
    if (u.media_event_pending) put_field<kEventCode, enc::U8>(r, u.tray_open ? 0x03 : 0x02);
    u.media_event_pending = false;
    put_field<kMediaStatus, enc::U8>(r, (u.disc.record().medium != Medium::kNone ? 0x02 : 0x00) |
                                            (u.tray_open ? kTrayOpenBit : 0x00));
  } else {
    put_field<kEventDataLength, enc::Be16>(r, mmc::event_header::kSize - kEventDataLength.width);
    put_field<mmc::event_header::kClass, enc::U8>(r, mmc::event_header::kNoEventAvailable);
    size = mmc::event_header::kSize;
  }
  c.reply(r, size, c.allocation());
}

}  // namespace viz::vdrive
