// vizburn erase: blanks or formats the rewritable disc in a drive.
#include <CLI/CLI.hpp>
#include <memory>
#include <optional>
#include <string>

#include "commands.h"
#include "component.h"
#include "job.h"
#include "json_shapes.h"
#include "refusals.h"

namespace viz::cli {
namespace {

// Runs one blanking or formatting job on a drive the user picks. The callback only stores the
// drive and an action; running the action calls cmd_erase, which selects the drive, prepares it,
// asks whether the disc may be erased and then hands a filled JobOptions to run_job. Any of the
// steps before run_job can end the command with its own exit code.
struct EraseOptions {
  DriveOptions drive;
  bool no_eject = false;
  bool quiet = false;
  bool force = false;
  std::string progress = "text";  // or json
};

int cmd_erase(const EraseOptions& o) {
  Component c(o.drive.common.devices, o.drive.common.trace);
  LONG index = -1;
  if (!select_drive(c, "erase", o.drive.drive, index, o.drive.common.json)) return kExitFailed;
  if (std::optional<Refusal> no = prepare_disc_drive(c, index, o.quiet)) {
    return refuse("erase", no->words, o.drive.common.json, no->code);
  }
  if (std::optional<std::string> no = refusal(c, index, DiscJob::kErase, o.force)) {
    return refuse("erase", *no, o.drive.common.json);
  }
  if (o.no_eject) c->put_AutoEject(VARIANT_FALSE);
  JobOptions options;
  options.kind = JobKind::kErase;
  options.quiet = o.quiet;
  options.json = o.drive.common.json;
  options.progress_json = o.progress == "json";
  // Preset to -1, so a query that sets nothing counts as an empty drive; the job then gets a
  // waiting text instead of being refused.
  LONG type = -1;
  c->get_DiscType(&type);
  if (type == -1) {
    options.waiting =
        "waiting for a disc in " + drive_words(index) + " (insert one, or press Ctrl-C)";
  }
  JobResult result;
  const int status = run_job(c, options, result);
  if (status == kExitInterrupted && o.drive.common.json) {
    print_failure_json("erase", status, "interrupted", result.message, E_ABORT);
  }
  // Excludes the branch above, so one job prints one JSON object, whether it succeeded or failed.
  // The 0 and nullopt stand for no recorded sectors and no read-back.
  if (status != kExitInterrupted && o.drive.common.json) {
    print_job_json("erase", result.result, result.message, 0, result.seconds, std::nullopt,
                   result.failed_command, "", result.reason);
  }
  return status;
}

}  // namespace

void add_erase_command(CLI::App& app, Invocation& run) {
  auto e = std::make_shared<EraseOptions>();
  CLI::App* erase = app.add_subcommand("erase", "Blank or format the rewritable disc in a drive");
  add_drive(erase, e->drive, true, run);
  erase->add_flag("--force", e->force, "Erase a disc of a kind vizburn does not know");
  erase->add_flag("--no-eject", e->no_eject, "Leave the disc in the drive afterwards");
  erase->add_flag("--quiet,-q", e->quiet, "Print nothing but errors");
  erase
      ->add_option("--progress", e->progress,
                   "How progress is shown: text (a bar on a terminal, lines otherwise) or json "
                   "(one JSON object per report on stderr, for programs)")
      ->type_name("text|json")
      ->check(CLI::IsMember({"text", "json"}));
  // Both lambdas hold e by value, which keeps the options alive after this function returns;
  // run.drive points into them. run is held by reference and must outlive the parse.
  erase->callback([e, &run] {
    run.drive = &e->drive.drive;
    run.action = [e] { return cmd_erase(*e); };
  });
}

}  // namespace viz::cli
