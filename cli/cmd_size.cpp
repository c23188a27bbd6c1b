// vizburn size: the size of the image a SOURCE gives, and what it leaves
// out.
#include <sys/stat.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "commands.h"
#include "component.h"
#include "json_shapes.h"
#include "source.h"

namespace viz::cli {
namespace {

using nlohmann::json;

struct SizeOptions {
  CommonOptions common;
  std::string source;
  bool strict = false;
  bool no_follow_links = false;
};

int cmd_size(const SizeOptions& o) {
  if (std::optional<int> exit = unusable_source("size", o.source, o.common.json)) return *exit;
  struct stat st;
  ::stat(o.source.c_str(), &st);
  Component c(o.common.trace);
  if (FAILED(c.status())) {
    return report_failure(c, "cannot create the component", c.status(),
                          o.common.json ? "size" : nullptr);
  }
  if (o.no_follow_links) c.native()->set_follow_links(false);
  const std::vector<std::string> explained =
      S_ISDIR(st.st_mode) ? warn_dvd_video_mistakes(o.source) : std::vector<std::string>{};
  c->put_InputPath(to_bstr(o.source).get());
  LONG sectors = 0;
  c->get_ImageSize(&sectors);
  const std::string reason = sectors == 0 ? failure_reason(c) : std::string();
  const bool failed = sectors == 0 && (S_ISDIR(st.st_mode) || !reason.empty());
  const std::size_t refused = report_omissions(c, explained);
  const bool strict_failed = !failed && o.strict && refused > 0;
  const auto s = static_cast<std::uint32_t>(sectors);
  const unsigned long long bytes = static_cast<unsigned long long>(s) * 2048ull;
  if (failed) {
    std::fprintf(stderr, "vizburn size: %s: the image size could not be computed\n",
                 o.source.c_str());
    print_reason(c);
  }
  if (o.common.json) {
    json j = {{"source", o.source}, {"sectors", s}, {"bytes", bytes}};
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
    std::printf("%u sectors, %llu bytes\n", s, bytes);
  }
  std::fflush(stdout);
  return failed || strict_failed ? kExitFailed : kExitOk;
}

}  // namespace

void add_size_command(CLI::App& app, Invocation& run) {
  auto s = std::make_shared<SizeOptions>();
  CLI::App* size = app.add_subcommand("size", "Print the size of the image that SOURCE gives");
  size->add_option("SOURCE", s->source, "A folder or an image file")->required();
  size->add_flag("--strict", s->strict, "Fail when anything would be left out of the image");
  size->add_flag("--no-follow-links", s->no_follow_links, kNoFollowLinksHelp);
  add_common(size, s->common, true);
  size->callback([s, &run] { run.action = [s] { return cmd_size(*s); }; });
}

}  // namespace viz::cli
