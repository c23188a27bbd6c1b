// vizburn drives, disc, speeds, eject and load: the drive, disc and speed
// members of the component, in words or as JSON.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "commands.h"
#include "component.h"

namespace viz::cli {
namespace {

using nlohmann::json;

struct DrivesOptions {
  CommonOptions common;
  bool all = false;
};

// Only the exact VARIANT_TRUE, which is -1, counts as yes; a plain 1 would print as no.
const char* yes_no(VARIANT_BOOL v) {
  return v == VARIANT_TRUE ? "yes" : "no";
}

void print_json(const json& j) {
  std::printf("%s\n", j.dump(2).c_str());
}

// Calls one boolean getter through a member pointer. The interface pointer is fetched first
// because ->* does not go through the overloaded arrow. The getter's result code is dropped: one
// that fails without writing leaves the preset false.
bool flag(Component& c, HRESULT (STDMETHODCALLTYPE IZKVIZIvidev::*get)(VARIANT_BOOL*)) {
  VARIANT_BOOL v = VARIANT_FALSE;
  (c.operator->()->*get)(&v);
  return v == VARIANT_TRUE;
}

// Builds one JSON list of drives and makes both outputs from it: printed as it is with --json,
// else walked again to print the words.
int cmd_drives(const DrivesOptions& o) {
  Component c(o.common.devices, o.common.trace);
  const char* json_command = o.common.json ? "drives" : nullptr;
  if (FAILED(c.status())) {
    return report_failure(c, "cannot create the component", c.status(), json_command);
  }
  // The refresh comes before the count and the reads by index, so that the indexes 0 to count - 1
  // refer to the list it leaves.
  if (HRESULT hr = c->RefreshDriveList(); FAILED(hr)) {
    return report_failure(c, "cannot list the drives", hr, json_command);
  }
  LONG count = 0;
  c->get_DriveCount(&count);
  // Fetched even without --all, since the JSON count and the hints in words mention these drives
  // when they are not listed.
  const std::vector<viz::burner::ReaderDriveInfo> readers = c.native()->reader_drives();

  json list = json::array();
  for (LONG i = 0; i < count; ++i) {
    json types = json::array();
    LONG type_count = 0;
    c->GetDriveDiscTypeCount(i, &type_count);
    for (LONG t = 0; t < type_count; ++t) {
      LONG type = 0;
      // A type that cannot be read is left out, so the list may be shorter than type_count.
      if (SUCCEEDED(c->GetDriveDiscType(i, t, &type))) types.push_back(disc_type_name(c, type));
    }
    const std::string problem = c.native()->drive_problem(i);
    list.push_back({{"index", i},
                    {"name", trimmed(text_of([&](BSTR* b) { return c->GetDriveName(i, b); }))},
                    {"device", text_of([&](BSTR* b) { return c->GetDriveId(i, b); })},
                    {"writer", true},
                    {"disc_types", types},
                    {"problem", problem.empty() ? json(nullptr) : json(problem)}});
  }
  if (o.all) {
    // A drive that only reads has no index among the writers, hence the null. The printing loop
    // tests "writer" before it reads the index, as get<int> on a null throws.
    for (const viz::burner::ReaderDriveInfo& r : readers) {
      list.push_back({{"index", nullptr},
                      {"name", r.name},
                      {"device", r.device_path},
                      {"writer", false},
                      {"disc_types", json::array()},
                      {"problem", nullptr}});
    }
  }
  if (o.common.json) {
    // The second count tells of drives the list leaves out: with one writer and two readers and no
    // --all, "drives" has one entry and read_only_drives is 2.
    print_json({{"drives", list}, {"read_only_drives", readers.size()}});
    return kExitOk;
  }
  if (count == 0) {
    if (readers.empty()) {
      std::printf("No writer drives found.\n");
    } else {
      std::printf(
          "No writer drives found (%zu %s discs but cannot write; 'vizburn drives --all' "
          "lists %s).\n",
          readers.size(), readers.size() == 1 ? "drive reads" : "drives read",
          readers.size() == 1 ? "it" : "them");
    }
  }
  for (const json& d : list) {
    std::string types;
    for (const json& t : d["disc_types"]) {
      if (!types.empty()) types += ", ";
      types += t.get<std::string>();
    }
    if (d["writer"].get<bool>()) {
      std::printf("Drive %d: %s\n  device:     %s\n  disc types: %s\n", d["index"].get<int>(),
                  d["name"].get<std::string>().c_str(), d["device"].get<std::string>().c_str(),
                  types.empty() ? "(none reported)" : types.c_str());
      // A drive that could not be asked is listed by what is known, and said.
      if (!d["problem"].is_null()) {
        const std::string name = d["name"].get<std::string>();
        std::printf("  drive %d (%s) %s\n", d["index"].get<int>(),
                    (name.empty() ? d["device"] : d["name"]).get<std::string>().c_str(),
                    d["problem"].get<std::string>().c_str());
      }
    } else {
      std::printf("Read-only drive: %s\n  device:     %s\n  (reads discs, cannot write)\n",
                  d["name"].get<std::string>().c_str(), d["device"].get<std::string>().c_str());
    }
  }
  // Needs count > 0 because the message for no writers has already told of the readers.
  if (count > 0 && !o.all && !readers.empty()) {
    std::printf("(%zu more %s discs but cannot write: 'vizburn drives --all')\n", readers.size(),
                readers.size() == 1 ? "drive reads" : "drives read");
  }
  return kExitOk;
}

// Gathers every answer in one JSON object, from which the words take their yes and no lines too;
// only the capacity has a text of its own, made along the way.
int cmd_disc(const DriveOptions& o) {
  Component c(o.common.devices, o.common.trace);
  LONG index = -1;
  if (!select_drive(c, "disc", o.drive, index, o.common.json)) return kExitFailed;
  // Starts at -1, the value for no disc, so a getter that fails without writing reads as no disc.
  LONG type = -1;
  c->get_DiscType(&type);
  json j = {{"drive", index}};
  j["disc_type"] = type == -1 ? json(nullptr) : json(disc_type_name(c, type));
  j["disc_type_code"] = type;
  std::string capacity_text;
  LONG capacity = 0;
  // The three keys are set to null first, so they are present whichever branch below runs.
  j["capacity_sectors"] = nullptr;
  j["capacity_error"] = nullptr;
  j["reason"] = nullptr;
  // Without a disc the capacity is not asked for, so its absence is not reported as a capacity
  // error.
  if (type == -1) {
    capacity_text = "-";
  } else if (HRESULT hr = c->get_DiscCapacity(&capacity); FAILED(hr)) {
    std::string why = explain(hr);
    // The words for a failed command replace the explanation of the code; only when there are none
    // is a reason added to it after a colon. The JSON "reason" is filled separately below,
    // whichever was used.
    if (std::optional<std::string> words = failed_command_words(c)) {
      why = *words;
    } else if (std::string reason = reason_to_show(c); !reason.empty()) {
      why += ": " + reason;
    }
    capacity_text = "unknown (" + why + ")";
    j["capacity_error"] = why;
    const std::string reason = failure_reason(c);
    j["reason"] = reason.empty() ? json(nullptr) : json(reason);
  } else {
    j["capacity_sectors"] = capacity;
    char text[64];
    // A sector is 2048 bytes, so 512 make one MiB: 359844 sectors print as 702.8 MiB. The factor
    // is a double because the byte count of a larger disc would overflow a 32-bit product.
    std::snprintf(text, sizeof text, "%d sectors free (%.1f MiB)", static_cast<int>(capacity),
                  capacity * 2048.0 / (1024.0 * 1024.0));
    capacity_text = capacity == 0 ? "0 sectors free" : text;
  }
  j["writeable"] = flag(c, &IZKVIZIvidev::get_Writeable);
  j["test_writeable"] = flag(c, &IZKVIZIvidev::get_TestWriteable);
  // A DVD-RAM reads as erasable, but neither blanking nor the DVD+RW
  // format applies to it: it is recorded over as it is.
  j["erasable"] = type != ZKVIZIvidev_DiscType_DVDRAM && flag(c, &IZKVIZIvidev::get_Erasable);
  j["ejectable"] = flag(c, &IZKVIZIvidev::get_Ejectable);
  j["loadable"] = flag(c, &IZKVIZIvidev::get_Loadable);
  if (o.common.json) {
    print_json(j);
    return kExitOk;
  }
  auto yn = [&](const char* key) { return yes_no(j[key].get<bool>() ? VARIANT_TRUE : 0); };
  std::printf("disc type:      %s\n", type == -1 ? "none (no disc, or the drive is not ready)"
                                                 : disc_type_name(c, type).c_str());
  std::printf("capacity:       %s\n", capacity_text.c_str());
  std::printf("writeable:      %s\n", yn("writeable"));
  std::printf("test-writeable: %s\n", yn("test_writeable"));
  std::printf("erasable:       %s\n", yn("erasable"));
  std::printf("ejectable:      %s\n", yn("ejectable"));
  std::printf("loadable:       %s\n", yn("loadable"));
  return kExitOk;
}

int cmd_speeds(const DriveOptions& o) {
  Component c(o.common.devices, o.common.trace);
  LONG index = -1;
  if (!select_drive(c, "speeds", o.drive, index, o.common.json)) return kExitFailed;
  if (HRESULT hr = c->RefreshSpeedList(); FAILED(hr)) {
    return report_failure(c, "cannot read the write speeds", hr,
                          o.common.json ? "speeds" : nullptr);
  }
  LONG count = 0;
  c->get_SpeedCount(&count);
  json list = json::array();
  // Index -1 is asked for along with the counted speeds: a count of 3 gives the rows -1, 0, 1 and
  // 2. The list therefore has a row even when the count is 0, and the closing message tests the
  // count instead.
  for (LONG i = -1; i < count; ++i) {
    LONG value = 0;
    c->GetSpeedValue(i, &value);
    const std::string name = speed_name(c, i);
    // The factor is the name's first word ("16x (2822 kB/s)"); a name
    // without one (MAX, or no disc profile) has none.
    json factor = nullptr;
    // Without a space, find gives npos and substr takes the whole name.
    const std::string first = name.substr(0, name.find(' '));
    // The first character that is not a digit must be the closing x. In "16x" it is at 2, the last
    // position, and the factor is 16; in "2.4x" it is at 1, so the factor stays null. The size
    // test refuses a lone "x", which would leave stoi nothing to convert.
    if (first.size() > 1 && first.back() == 'x' &&
        first.find_first_not_of("0123456789") == first.size() - 1) {
      factor = std::stoi(first.substr(0, first.size() - 1));
    }
    list.push_back({{"index", i}, {"kbps", value}, {"factor", factor}, {"name", name}});
  }
  if (o.common.json) {
    print_json({{"drive", index}, {"speeds", list}});
    return kExitOk;
  }
  std::printf("%5s  %6s  %s\n", "index", "kB/s", "name");
  for (const json& s : list) {
    std::printf("%5d  %6d  %s\n", s["index"].get<int>(), s["kbps"].get<int>(),
                s["name"].get<std::string>().c_str());
  }
  if (count == 0) std::printf("The drive reports no write speeds for this disc.\n");
  return kExitOk;
}

int cmd_eject(const DriveOptions& o) {
  Component c(o.common.devices, o.common.trace);
  LONG index = -1;
  if (!select_drive(c, "eject", o.drive, index)) return kExitFailed;
  if (HRESULT hr = c->EjectDisc(); FAILED(hr)) return report_failure(c, "cannot eject", hr);
  std::printf("Tray opened.\n");
  return kExitOk;
}

int cmd_load(const DriveOptions& o) {
  Component c(o.common.devices, o.common.trace);
  LONG index = -1;
  if (!select_drive(c, "load", o.drive, index)) return kExitFailed;
  if (HRESULT hr = c->LoadDisc(); FAILED(hr)) return report_failure(c, "cannot load", hr);
  std::printf("Tray closed.\n");
  return kExitOk;
}

}  // namespace

// Parsing only records what to do: each callback puts its command into run.action, to be called
// later. The callbacks hold run by reference, so it must outlive the parsing.
void add_drive_commands(CLI::App& app, Invocation& run) {
  // Shared because the parser writes into these options after this function has returned and the
  // action reads them later still; the callback and the action each hold a share.
  auto d = std::make_shared<DrivesOptions>();
  CLI::App* drives =
      app.add_subcommand("drives", "List the writer drives with the disc types they support");
  drives->add_flag("--all,-a", d->all, "Also list the drives that read discs but cannot write");
  add_common(drives, d->common, true, run);
  drives->callback([d, &run] {
    run.lists_drives = true;
    run.action = [d] { return cmd_drives(*d); };
  });

  // The commands on one drive: each with its --drive and its words.
  struct OnOneDrive {
    const char* name;
    const char* help;
    // Whether the command offers --json. It is false for eject and load, which accordingly pass no
    // JSON argument to select_drive or report_failure.
    bool json;
    int (*command)(const DriveOptions&);
  };
  static constexpr OnOneDrive kOnOneDrive[] = {
      {"disc", "Tell what disc is in a drive and what can be done with it", true, cmd_disc},
      {"speeds", "List the write speeds a drive offers for its disc", true, cmd_speeds},
      {"eject", "Open the tray of a drive", false, cmd_eject},
      {"load", "Close the tray of a drive", false, cmd_load},
  };
  for (const OnOneDrive& c : kOnOneDrive) {
    // A fresh set for each subcommand, so the options of one never show up in another.
    auto o = std::make_shared<DriveOptions>();
    CLI::App* sub = app.add_subcommand(c.name, c.help);
    add_drive(sub, *o, c.json, run);
    // The function pointer is copied into the callback, since c is gone once the loop moves on.
    sub->callback([o, &run, command = c.command] {
      // Points into the shared options, which the callback and the action keep alive.
      run.drive = &o->drive;
      run.action = [o, command] { return command(*o); };
    });
  }
}

}  // namespace viz::cli
