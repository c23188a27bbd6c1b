// vizburn write and vizburn size.
#include <sys/stat.h>

#include <cstdio>
#include <vector>

#include "args.h"
#include "commands.h"
#include "component.h"
#include "job.h"

namespace viz::cli {

namespace {

int usage_error(const char* command, const std::string& message) {
  std::fprintf(stderr, "vizburn %s: %s (see 'vizburn %s --help')\n", command, message.c_str(),
               command);
  return kExitUsage;
}

int component_error(HRESULT hr, const char* what) {
  std::fprintf(stderr, "vizburn: %s: %s (%s)\n", what, explain(hr).c_str(), hex_code(hr).c_str());
  return kExitFailed;
}

std::uint64_t file_size(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

bool is_regular_file(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// One warning line per omission of the component's last build, then how
// many entries were left out. Returns the number of omissions.
std::size_t report_omissions(const Component& c) {
  const std::vector<viz::iso::Omission> list = c.native()->omissions();
  std::size_t entries = 0;
  for (const viz::iso::Omission& o : list) {
    std::fprintf(stderr, "vizburn: warning: %s\n", o.text().c_str());
    if (o.kind != viz::iso::OmissionKind::kDvdTables) ++entries;
  }
  if (entries > 0) {
    std::fprintf(stderr, "%zu %s left out\n", entries, entries == 1 ? "entry" : "entries");
  }
  return list.size();
}

}  // namespace

int drive_error(HRESULT hr, long index) {
  if (hr == DISP_E_BADINDEX) {
    std::fprintf(stderr, "vizburn: there is no drive %ld ('vizburn drives' lists them)\n", index);
    return kExitFailed;
  }
  return component_error(hr, "cannot select the drive");
}

// Selects drive N of a fresh drive list.
HRESULT select_drive(Component& c, long index) {
  if (HRESULT hr = c->RefreshDriveList(); FAILED(hr)) return hr;
  LONG count = 0;
  c->get_DriveCount(&count);
  if (index < 0 || index >= count) return DISP_E_BADINDEX;
  return c->put_CurrentDrive(static_cast<LONG>(index));
}

int cmd_write(int argc, char** argv) {
  Args args(argc, argv, {"--test", "--quiet", "--no-eject", "--strict"},
            {"--iso", "--volume", "--drive"});
  std::optional<long> drive = args.number("--drive", -1);
  if (!args.ok()) return usage_error("write", args.error());
  if (args.positional().size() != 1) return usage_error("write", "give exactly one SOURCE");
  const std::string source = args.positional()[0];
  const std::optional<std::string> iso = args.value("--iso");
  if ((!iso || iso->empty()) && *drive < 0) {
    return usage_error("write", "nothing to write to: give --iso FILE and/or --drive N");
  }
  if (iso && !iso->empty()) {
    struct stat st;
    if (::stat(iso->c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      return usage_error("write", "--iso names a folder; give the image file's name");
    }
  }
  const bool test = args.flag("--test");

  Component c;
  if (FAILED(c.status())) return component_error(c.status(), "cannot create the component");
  if (HRESULT hr = c->put_InputPath(to_bstr(source).get()); FAILED(hr)) {
    return component_error(hr, "cannot set the source");
  }
  if (iso) {
    if (HRESULT hr = c->put_ISOOutputFile(to_bstr(*iso).get()); FAILED(hr)) {
      return component_error(hr, "cannot set the image file");
    }
  }
  if (const std::optional<std::string> volume = args.value("--volume")) {
    if (HRESULT hr = c->put_VolumeName(to_bstr(*volume).get()); FAILED(hr)) {
      if (hr == E_INVALIDARG)
        return usage_error("write", "the volume name is longer than 32 bytes");
      return component_error(hr, "cannot set the volume name");
    }
  }
  if (args.flag("--no-eject")) c->put_AutoEject(VARIANT_FALSE);
  if (*drive >= 0) {
    if (HRESULT hr = select_drive(c, *drive); FAILED(hr)) return drive_error(hr, *drive);
  }

  // --strict: the whole image or nothing. The size query builds the same
  // tree the job would, so what it leaves out is known before a byte is
  // written.
  const bool strict = args.flag("--strict");
  if (strict && !is_regular_file(source)) {
    LONG sectors = 0;
    c->get_ImageSize(&sectors);
    if (report_omissions(c) > 0) {
      std::fprintf(stderr, "vizburn write: --strict: nothing written\n");
      return kExitFailed;
    }
  }

  JobOptions options;
  options.kind = test ? JobKind::kTestWrite : JobKind::kWrite;
  options.quiet = args.flag("--quiet");
  // An image file's size is known at once; a folder's needs the whole scan,
  // so its rate is measured on the growing image file instead.
  if (is_regular_file(source)) options.total_bytes = file_size(source);
  if (iso && !iso->empty() && !test && options.total_bytes == 0) {
    const std::string path = *iso;
    options.bytes_done = [path] { return file_size(path); };
  }
  int status = run_job(c, options);
  if (status == kExitOk && iso && !iso->empty() && !test && !options.quiet) {
    std::printf("Image file: %s (%llu bytes)\n", iso->c_str(),
                static_cast<unsigned long long>(file_size(*iso)));
  }
  if (report_omissions(c) > 0 && strict) status = kExitFailed;
  return status;
}

int cmd_erase(int argc, char** argv) {
  Args args(argc, argv, {"--quiet", "--no-eject"}, {"--drive"});
  std::optional<long> drive = args.number("--drive", 0);
  if (!args.ok()) return usage_error("erase", args.error());
  if (!args.positional().empty()) return usage_error("erase", "takes no SOURCE");
  Component c;
  if (FAILED(c.status())) return component_error(c.status(), "cannot create the component");
  if (HRESULT hr = select_drive(c, *drive); FAILED(hr)) return drive_error(hr, *drive);
  if (args.flag("--no-eject")) c->put_AutoEject(VARIANT_FALSE);
  JobOptions options;
  options.kind = JobKind::kErase;
  options.quiet = args.flag("--quiet");
  return run_job(c, options);
}

int cmd_size(int argc, char** argv) {
  Args args(argc, argv, {"--strict"}, {});
  if (!args.ok()) return usage_error("size", args.error());
  if (args.positional().size() != 1) return usage_error("size", "give exactly one SOURCE");
  const std::string source = args.positional()[0];
  struct stat st;
  if (::stat(source.c_str(), &st) != 0) {
    std::fprintf(stderr, "vizburn size: %s: no such file or folder\n", source.c_str());
    return kExitFailed;
  }
  Component c;
  if (FAILED(c.status())) return component_error(c.status(), "cannot create the component");
  c->put_InputPath(to_bstr(source).get());
  LONG sectors = 0;
  c->get_ImageSize(&sectors);
  if (sectors == 0 && S_ISDIR(st.st_mode)) {
    report_omissions(c);
    std::fprintf(stderr, "vizburn size: %s: the image size could not be computed\n",
                 source.c_str());
    return kExitFailed;
  }
  const auto s = static_cast<std::uint32_t>(sectors);
  std::printf("%u sectors, %llu bytes\n", s, static_cast<unsigned long long>(s) * 2048ull);
  std::fflush(stdout);
  if (report_omissions(c) > 0 && args.flag("--strict")) return kExitFailed;
  return kExitOk;
}

}  // namespace viz::cli
