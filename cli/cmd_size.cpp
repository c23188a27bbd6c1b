// vizburn size: the size of the image a SOURCE gives, and what it leaves
// out.
#include <sys/stat.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "commands.h"
#include "component.h"
#include "json_shapes.h"
#include "listing.h"
#include "refusals.h"
#include "source.h"

namespace viz::cli {
namespace {

using nlohmann::json;

// Computes the size of an image without recording it, and tells which discs it fits. The callback
// parses the sources into grafts and stores an action that calls cmd_size. That sets sources,
// excludes and link handling on the component, asks for the image size, and collects what was left
// out. With a drive given, fit_on_drive adds whether the image fits the disc there. The results go
// to stdout as JSON or as words, and failures also decide the exit code.
struct SizeOptions {
  CommonOptions common;
  std::vector<std::string> source_args;
  SourceArgs sources;
  std::string source;  // the first source's path
  std::vector<std::string> excludes;
  bool strict = false;
  bool no_follow_links = false;
  bool list = false;
  std::string drive;  // empty: the common discs only
};

// Whether the image fits the disc in the drive: words, and the JSON value
// (null when there is no disc to tell).
std::pair<std::string, json> fit_on_drive(Component& c, LONG index, LONG sectors) {
  LONG type = -1;
  c->get_DiscType(&type);
  LONG capacity = 0;
  // An empty drive and an unreadable capacity both give null, which keeps "cannot tell" apart from
  // the false that a too small disc gives below.
  if (type == -1 || FAILED(c->get_DiscCapacity(&capacity))) {
    return {drive_words(index) + " holds no disc to measure", json(nullptr)};
  }
  if (std::optional<std::string> no = too_large(c, index, sectors)) return {*no, false};
  return {"fits on the " + disc_type_name(c, type) + " in " + drive_words(index) + " (" +
              std::to_string(capacity) + " sectors free)",
          true};
}

int cmd_size(const SizeOptions& o) {
  // Each source is checked before the stat below, which relies on o.source being usable.
  for (const viz::burner::SourceGraft& g : o.sources.grafts) {
    if (std::optional<int> exit = unusable_source("size", g.source, o.common.json)) return *exit;
  }
  struct stat st;
  ::stat(o.source.c_str(), &st);
  // Several sources always make a composed image.
  const bool composed = S_ISDIR(st.st_mode) || !o.sources.single();
  Component c(o.common.devices, o.common.trace);
  if (FAILED(c.status())) {
    return report_failure(c, "cannot create the component", c.status(),
                          o.common.json ? "size" : nullptr);
  }
  LONG index = -1;
  // Without --drive the selection is skipped and index stays -1; the index >= 0 tests further down
  // then leave out the drive's part of the report.
  if (!o.drive.empty() && !select_drive(c, "size", o.drive, index, o.common.json)) {
    return kExitFailed;
  }
  if (o.no_follow_links) c.native()->set_follow_links(false);
  std::vector<std::string> explained;
  for (const viz::burner::SourceGraft& g : o.sources.grafts) {
    // Only a folder placed at the image's root is checked for DVD-Video mistakes; one grafted to a
    // target, or a plain file, is passed over. What was said is kept so that report_omissions can
    // take it into account.
    if (!g.target.empty() || !std::filesystem::is_directory(g.source)) continue;
    const std::vector<std::string> said = warn_dvd_video_mistakes(g.source);
    explained.insert(explained.end(), said.begin(), said.end());
  }
  // The source, grafts and excludes must be set before get_ImageSize, which works from them.
  c->put_InputPath(to_bstr(o.source).get());
  if (!o.sources.single()) c.native()->set_sources(o.sources.grafts);
  if (!o.excludes.empty()) c.native()->set_excludes(o.excludes);
  LONG sectors = 0;
  c->get_ImageSize(&sectors);
  const std::string reason = sectors == 0 ? failure_reason(c) : std::string();
  // Zero sectors alone does not prove a failure. A folder or several sources giving 0 has failed,
  // but a single image file giving 0 has failed only if the component has a reason to report.
  const bool failed = sectors == 0 && (composed || !reason.empty());
  const std::size_t refused = report_omissions(c, explained);
  // A strict failure still prints the size, since it was computed; it changes the exit code and
  // the JSON's succeeded, error and message.
  const bool strict_failed = !failed && o.strict && refused > 0;
  const auto s = static_cast<std::uint32_t>(sectors);
  // Widened before multiplying, because a DVD's size passes 32 bits: 2295104 sectors of 2048 bytes
  // are 4700372992 bytes, above the 4294967295 that 32 bits hold.
  const unsigned long long bytes = static_cast<unsigned long long>(s) * 2048ull;
  if (failed) {
    std::fprintf(stderr, "vizburn size: %s: the image size could not be computed\n",
                 o.source.c_str());
    print_reason(c);
  }
  // Its JSON half starts as null, so after a failed size query fits_drive is null rather than
  // false.
  std::pair<std::string, json> on_drive;
  if (!failed && index >= 0) on_drive = fit_on_drive(c, index, sectors);
  if (o.common.json) {
    json j = {{"source", o.source}, {"sectors", s}, {"bytes", bytes}};
    j["size"] = human_size(bytes);
    j["fits"] = fit_json(s);
    if (index >= 0) j["fits_drive"] = on_drive.second;
    if (o.list) j["entries"] = listing_json(c);
    j["reason"] = reason.empty() ? json(nullptr) : json(reason);
    j["succeeded"] = !failed && !strict_failed;
    j["omissions"] = omissions_json(c);
    if (failed) {
      j["error"] = "failed";
      j["message"] = "the image size could not be computed";
    } else if (strict_failed) {
      j["error"] = "strict";
      j["message"] = "--strict: entries would be left out";
    }
    std::printf("%s\n", j.dump(2).c_str());
  } else if (!failed) {
    // Words list entries only for a composed image, while the JSON above has an entries key
    // whenever --list is given.
    if (o.list && composed) print_listing(c);
    std::printf("%u sectors, %llu bytes (%s)\n", s, bytes, human_size(bytes).c_str());
    std::printf("%s\n", fit_words(s).c_str());
    if (index >= 0) std::printf("%s\n", on_drive.first.c_str());
  }
  std::fflush(stdout);
  return failed || strict_failed ? kExitFailed : kExitOk;
}

}  // namespace

void add_size_command(CLI::App& app, Invocation& run) {
  auto s = std::make_shared<SizeOptions>();
  CLI::App* size = app.add_subcommand("size", "Print the size of the image that SOURCE gives");
  size->add_option("SOURCE", s->source_args,
                   "A folder or an image file; several, and graft points IN/IMAGE=PATH, as "
                   "'write' takes them")
      ->required();
  size->add_option("--exclude", s->excludes,
                   "Leave out what matches this shell pattern, as 'write --exclude' does")
      ->type_name("PATTERN");
  size->add_flag("--strict", s->strict, "Fail when anything would be left out of the image");
  size->add_flag("--no-follow-links", s->no_follow_links, kNoFollowLinksHelp);
  size->add_flag("--list", s->list,
                 "List every entry of the image: its ISO 9660 and UDF names, size and first "
                 "sector, the DVD-Video files marked");
  size->add_option("--drive,-d", s->drive,
                   "Also tell whether the image fits the disc in this drive (its index in "
                   "'vizburn drives' or its device path)")
      ->type_name("N|PATH");
  add_common(size, s->common, true, run);
  size->callback([s, &run] {
    s->sources = parse_sources(s->source_args);
    s->source = s->sources.first();
    // Set only when --drive was given, so run.drive never points at an empty name from here.
    if (!s->drive.empty()) run.drive = &s->drive;
    run.action = [s] { return cmd_size(*s); };
  });
}

}  // namespace viz::cli
