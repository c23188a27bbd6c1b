// vizburn verify: the disc in a drive against an image file or a folder's
// image composed again.
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "checksums.h"
#include "commands.h"
#include "component.h"
#include "job.h"
#include "json_shapes.h"
#include "label.h"
#include "source.h"
#include "verify.h"

namespace viz::cli {
namespace {

using nlohmann::json;

struct VerifyOptions {
  DriveOptions drive;
  std::string source;
  bool quiet = false;
  bool no_follow_links = false;                     // as the recording was composed
  std::string volume;                               // as --volume gave it; empty: the folder's name
  std::vector<std::string> checksums = {"sha256"};  // of the disc, over the image's length
};

int cmd_verify(const VerifyOptions& o) {
  if (std::optional<int> exit = unusable_source("verify", o.source, o.drive.common.json)) {
    return *exit;
  }
  struct stat st;
  ::stat(o.source.c_str(), &st);
  Component c(o.drive.common.devices, o.drive.common.trace);
  LONG index = -1;
  if (!select_drive(c, "verify", o.drive.drive, index, o.drive.common.json)) return kExitFailed;
  std::string image = o.source;
  std::string composed;
  // A folder's image is composed with the recorded image's identity; a disc
  // whose structures cannot be read fails the verify as that, not as a
  // difference of an image composed without it.
  viz::burner::ImageIdentity identity;
  HRESULT identity_read = S_OK, unreadable = S_OK;
  if (S_ISDIR(st.st_mode)) {
    identity_read = c.native()->read_recorded_identity(identity);
    if (FAILED(identity_read) && disc_read_failed(c)) unreadable = identity_read;
  }
  if (S_ISDIR(st.st_mode) && SUCCEEDED(unreadable)) {
    // The folder's image is composed again, with the date and identifiers
    // of the recorded one, into a file of our own.
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/vizburn-verify-XXXXXX";
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) {
      std::fprintf(stderr, "vizburn verify: cannot create a temporary image file\n");
      if (o.drive.common.json) {
        print_failure_json("verify", kExitFailed, "failed", "cannot create a temporary image file");
      }
      return kExitFailed;
    }
    ::close(fd);
    composed = pattern;
    Component compose(o.drive.common.devices);
    if (o.no_follow_links) compose.native()->set_follow_links(false);
    if (SUCCEEDED(identity_read)) compose.native()->set_image_identity(identity);
    VolumeLabel label = label_from_folder(o.source);
    if (!o.volume.empty()) {
      if (std::optional<std::string> no = label_from_option(o.volume, true, label)) {
        ::unlink(composed.c_str());
        return usage_error("verify", *no, o.drive.common.json);
      }
    }
    compose->put_VolumeName(to_bstr(label.iso).get());
    if (label.udf != label.iso) compose.native()->set_udf_volume_name(label.udf);
    compose->put_InputPath(to_bstr(o.source).get());
    compose->put_ISOOutputFile(to_bstr(composed).get());
    JobOptions options;
    options.quiet = true;
    JobResult result;
    if (run_job(compose, options, result) != kExitOk) {
      ::unlink(composed.c_str());
      std::fprintf(stderr, "vizburn verify: the folder's image could not be composed\n");
      if (o.drive.common.json) {
        print_failure_json("verify", kExitFailed, "failed",
                           "the folder's image could not be composed: " + explain(result.result),
                           result.result);
      }
      return kExitFailed;
    }
    image = composed;
  }
  Checksums sums;
  if (std::optional<std::string> no = sums.start(o.checksums)) {
    if (!composed.empty()) ::unlink(composed.c_str());
    return usage_error("verify", *no, o.drive.common.json);
  }
  VerifyOutcome v;
  if (FAILED(unreadable)) {
    v.result = unreadable;
  } else {
    v = verify_image_file(c, image,
                          [&sums](std::span<const std::uint8_t> bytes) { sums.update(bytes); });
  }
  // Over the whole image only: a difference ends the reading.
  std::vector<std::pair<std::string, std::string>> disc_sums;
  if (v.ok()) disc_sums = sums.finish();
  // A folder's image that differs is compared file by file: a changed date
  // or a copied folder changes directory records, not the files' data.
  std::optional<FileComparison> files;
  if (!composed.empty() && SUCCEEDED(v.result) && v.first_difference) {
    files = compare_files(c, composed);
    // Data alike and no date to explain the difference: it lies in the
    // image's own structures, which is a bad disc all the same.
    if (files->data_verified() && files->other_dates == 0) {
      if (!o.quiet && !o.drive.common.json) {
        std::fprintf(stderr,
                     "vizburn: verify: the files' data match; the difference lies in the image's "
                     "structures\n");
      }
      files.reset();
    }
  }
  if (!composed.empty()) ::unlink(composed.c_str());
  if (!o.quiet && !o.drive.common.json) {
    for (const auto& [kind, hex] : disc_sums) {
      std::printf("%s of the disc over the image's %u sectors: %s\n", kind.c_str(), v.sectors,
                  hex.c_str());
    }
  }
  const int status = files ? print_file_comparison(*files, o.quiet || o.drive.common.json)
                           : print_verify(v, o.quiet || o.drive.common.json);
  if (o.drive.common.json) {
    json j = {
        {"command", "verify"}, {"drive", index}, {"source", o.source}, {"verify", verify_json(v)}};
    if (files) {
      j["files"] = {{"outcome", FAILED(files->result)    ? "failed"
                                : files->data_verified() ? "data-verified"
                                                         : "differs"},
                    {"compared", files->files},
                    {"differing", files->differing},
                    {"disc_only", files->disc_only},
                    {"source_only", files->source_only},
                    {"other_dates", files->other_dates}};
    }
    if (!disc_sums.empty()) {
      j["checksums"] = json::object();
      for (const auto& [kind, hex] : disc_sums) j["checksums"][kind] = hex;
    }
    const std::string reason = FAILED(v.result) ? failure_reason(c) : std::string();
    j["reason"] = reason.empty() ? json(nullptr) : json(reason);
    std::printf("%s\n", j.dump(2).c_str());
  }
  if (FAILED(v.result)) report_failure(c, "verify", v.result);
  return status;
}

}  // namespace

void add_verify_command(CLI::App& app, Invocation& run) {
  auto v = std::make_shared<VerifyOptions>();
  CLI::App* verify = app.add_subcommand(
      "verify", "Compare the disc in a drive with an image file or a folder's image");
  verify
      ->add_option("SOURCE", v->source,
                   "The image file, or the folder whose image is composed again")
      ->required();
  add_drive(verify, v->drive, true, run);
  verify->add_flag("--no-follow-links", v->no_follow_links,
                   "Compose the folder's image as 'write --no-follow-links' did");
  verify
      ->add_option("--volume", v->volume,
                   "Compose the folder's image with the volume name 'write --volume' gave")
      ->type_name("NAME");
  verify
      ->add_option("--checksum", v->checksums,
                   "The checksum of the disc to print, over the image's length (sha256, the "
                   "default, or md5; repeatable)")
      ->type_name("sha256|md5")
      ->check(CLI::IsMember({"sha256", "md5"}));
  verify->add_flag("--quiet,-q", v->quiet, "Print nothing but errors");
  verify->callback([v, &run] {
    run.drive = &v->drive.drive;
    run.action = [v] { return cmd_verify(*v); };
  });
}

}  // namespace viz::cli
