// vizburn drives, disc, speeds, eject and load: the drive, disc and speed
// members of the component, in words.
#include <cstdio>
#include <string>

#include "args.h"
#include "commands.h"
#include "component.h"

namespace viz::cli {
namespace {

int drive_usage_error(const char* command, const std::string& message) {
  std::fprintf(stderr, "vizburn %s: %s (see 'vizburn %s --help')\n", command, message.c_str(),
               command);
  return kExitUsage;
}

int drive_failure(const char* what, HRESULT hr) {
  std::fprintf(stderr, "vizburn: %s: %s (%s)\n", what, explain(hr).c_str(), hex_code(hr).c_str());
  return kExitFailed;
}

// The text of a BSTR out-value, freed; empty when the call failed.
template <typename Call>
std::string text_of(Call call) {
  BSTR b = nullptr;
  HRESULT hr = call(&b);
  std::string text = SUCCEEDED(hr) ? from_bstr(b) : std::string();
  SysFreeString(b);
  return text;
}

std::string disc_type_name(Component& c, LONG type) {
  std::string name = text_of([&](BSTR* b) { return c->GetDiscTypeName(type, b); });
  return name.empty() ? "type " + std::to_string(type) : name;
}

const char* yes_no(VARIANT_BOOL v) {
  return v == VARIANT_TRUE ? "yes" : "no";
}

// The commands that work on one drive: "--drive N" (default 0), nothing
// else. Creates the component and selects the drive; returns an exit status
// when that fails, or -1 to go on.
int open_selected_drive(const char* command, int argc, char** argv, Component& c) {
  Args args(argc, argv, {}, {"--drive"});
  std::optional<long> drive = args.number("--drive", 0);
  if (!args.ok()) return drive_usage_error(command, args.error());
  if (!args.positional().empty()) {
    return drive_usage_error(command, "unexpected '" + args.positional()[0] + "'");
  }
  if (*drive < 0) return drive_usage_error(command, "the drive number must be 0 or more");
  if (FAILED(c.status())) return drive_failure("cannot create the component", c.status());
  if (HRESULT hr = c->RefreshDriveList(); FAILED(hr)) {
    return drive_failure("cannot list the drives", hr);
  }
  LONG count = 0;
  c->get_DriveCount(&count);
  if (*drive >= count) {
    if (count == 0) {
      std::fprintf(stderr, "vizburn %s: no writer drive found\n", command);
    } else {
      std::fprintf(stderr,
                   "vizburn %s: there is no drive %ld (drives 0 to %d; see 'vizburn drives')\n",
                   command, *drive, count - 1);
    }
    return kExitFailed;
  }
  if (HRESULT hr = c->put_CurrentDrive(static_cast<LONG>(*drive)); FAILED(hr)) {
    return drive_failure("cannot select the drive", hr);
  }
  return -1;
}

}  // namespace

int cmd_drives(int argc, char** argv) {
  Args args(argc, argv, {}, {});
  if (!args.ok()) return drive_usage_error("drives", args.error());
  if (!args.positional().empty()) {
    return drive_usage_error("drives", "unexpected '" + args.positional()[0] + "'");
  }
  Component c;
  if (FAILED(c.status())) return drive_failure("cannot create the component", c.status());
  if (HRESULT hr = c->RefreshDriveList(); FAILED(hr)) {
    return drive_failure("cannot list the drives", hr);
  }
  LONG count = 0;
  c->get_DriveCount(&count);
  if (count == 0) {
    std::printf("No writer drives found.\n");
    return kExitOk;
  }
  for (LONG i = 0; i < count; ++i) {
    std::string drive_name = text_of([&](BSTR* b) { return c->GetDriveName(i, b); });
    std::string path = text_of([&](BSTR* b) { return c->GetDriveId(i, b); });
    std::string types;
    LONG type_count = 0;
    c->GetDriveDiscTypeCount(i, &type_count);
    for (LONG t = 0; t < type_count; ++t) {
      LONG type = 0;
      if (FAILED(c->GetDriveDiscType(i, t, &type))) continue;
      if (!types.empty()) types += ", ";
      types += disc_type_name(c, type);
    }
    std::printf("Drive %d: %s\n  device:     %s\n  disc types: %s\n", i, drive_name.c_str(),
                path.c_str(), types.empty() ? "(none reported)" : types.c_str());
  }
  return kExitOk;
}

int cmd_disc(int argc, char** argv) {
  Component c;
  if (int status = open_selected_drive("disc", argc, argv, c); status >= 0) return status;
  LONG type = -1;
  c->get_DiscType(&type);
  std::printf("disc type:      %s\n", type == -1 ? "none (no disc, or the drive is not ready)"
                                                 : disc_type_name(c, type).c_str());
  LONG capacity = 0;
  if (type == -1) {
    std::printf("capacity:       -\n");
  } else if (HRESULT hr = c->get_DiscCapacity(&capacity); FAILED(hr)) {
    std::printf("capacity:       unknown (%s)\n", explain(hr).c_str());
  } else if (capacity == 0) {
    std::printf("capacity:       0 sectors free\n");
  } else {
    std::printf("capacity:       %d sectors free (%.1f MiB)\n", capacity,
                capacity * 2048.0 / (1024.0 * 1024.0));
  }
  VARIANT_BOOL v = VARIANT_FALSE;
  c->get_Writeable(&v);
  std::printf("writeable:      %s\n", yes_no(v));
  c->get_TestWriteable(&v);
  std::printf("test-writeable: %s\n", yes_no(v));
  c->get_Erasable(&v);
  std::printf("erasable:       %s\n", yes_no(v));
  c->get_Ejectable(&v);
  std::printf("ejectable:      %s\n", yes_no(v));
  c->get_Loadable(&v);
  std::printf("loadable:       %s\n", yes_no(v));
  return kExitOk;
}

int cmd_speeds(int argc, char** argv) {
  Component c;
  if (int status = open_selected_drive("speeds", argc, argv, c); status >= 0) return status;
  if (HRESULT hr = c->RefreshSpeedList(); FAILED(hr)) {
    return drive_failure("cannot read the write speeds", hr);
  }
  LONG count = 0;
  c->get_SpeedCount(&count);
  std::printf("%5s  %6s  %s\n", "index", "kB/s", "name");
  for (LONG i = -1; i < count; ++i) {
    LONG value = 0;
    c->GetSpeedValue(i, &value);
    std::string text = text_of([&](BSTR* b) { return c->GetSpeedName(i, b); });
    std::printf("%5d  %6d  %s\n", i, value, text.c_str());
  }
  if (count == 0) std::printf("The drive reports no write speeds for this disc.\n");
  return kExitOk;
}

int cmd_eject(int argc, char** argv) {
  Component c;
  if (int status = open_selected_drive("eject", argc, argv, c); status >= 0) return status;
  if (HRESULT hr = c->EjectDisc(); FAILED(hr)) return drive_failure("cannot eject", hr);
  std::printf("Tray opened.\n");
  return kExitOk;
}

int cmd_load(int argc, char** argv) {
  Component c;
  if (int status = open_selected_drive("load", argc, argv, c); status >= 0) return status;
  if (HRESULT hr = c->LoadDisc(); FAILED(hr)) return drive_failure("cannot load", hr);
  std::printf("Tray closed.\n");
  return kExitOk;
}

}  // namespace viz::cli
