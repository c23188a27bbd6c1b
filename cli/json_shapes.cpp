/*
 * Builds the JSON values that describe a job's outcome and prints the finished objects to stdout.
 * omissions_json and verify_json only return values; print_job_json calls verify_json itself and
 * takes the omissions as an argument, while print_interrupted_json writes a smaller object for a
 * job that was broken off. Nothing is kept between calls. Programs match on the keys and kind
 * strings, so renaming one changes the output format.
 */
#include "json_shapes.h"

#include <cstdio>

#include "commands.h"

namespace viz::cli {

using nlohmann::json;

json omissions_json(const Component& c) {
  struct KindName {
    viz::tree::OmissionKind kind;
    const char* name;
  };
  // A kind without a row here still gets an item, named "other"; a new OmissionKind needs a row to
  // be told apart.
  static constexpr KindName kKindNames[] = {
      {viz::tree::OmissionKind::kUnreadable, "unreadable"},
      {viz::tree::OmissionKind::kNoReadAccess, "no-read-access"},
      {viz::tree::OmissionKind::kLoop, "loop"},
      {viz::tree::OmissionKind::kPathTooLong, "path-too-long"},
      {viz::tree::OmissionKind::kUnlistable, "unlistable"},
      {viz::tree::OmissionKind::kDvdTables, "dvd-tables"},
      {viz::tree::OmissionKind::kLink, "link"},
      {viz::tree::OmissionKind::kLinkOutside, "link-outside"},
      {viz::tree::OmissionKind::kDvdMoved, "dvd-moved"},
      {viz::tree::OmissionKind::kDvdMissing, "dvd-missing"},
      {viz::tree::OmissionKind::kPipe, "pipe"},
      {viz::tree::OmissionKind::kSocket, "socket"},
      {viz::tree::OmissionKind::kDevice, "device"},
      {viz::tree::OmissionKind::kPseudoFileSystem, "pseudo-file-system"},
      {viz::tree::OmissionKind::kGrew, "grew"},
      {viz::tree::OmissionKind::kExcluded, "excluded"},
  };
  // Made an array at once, so that a build without omissions gives [] and not null.
  json list = json::array();
  for (const viz::tree::Omission& o : c.native()->omissions()) {
    const char* kind = "other";
    for (const KindName& k : kKindNames) {
      if (k.kind == o.kind) kind = k.name;
    }
    json item = {{"kind", kind},
                 {"path", o.path},
                 {"left_out", viz::tree::leaves_out(o.kind)},
                 {"text", o.text()}};
    // Items of other kinds lack these two keys altogether.
    if (o.kind == viz::tree::OmissionKind::kGrew) {
      item["bytes"] = o.bytes;
      item["bytes_now"] = o.bytes_now;
    }
    list.push_back(std::move(item));
  }
  return list;
}

json verify_json(const std::optional<VerifyOutcome>& v) {
  if (!v) return {{"outcome", "not-run"}};
  json j = {{"sectors", v->sectors}};
  // The failure is tested first: a read-back with a failing result is "failed" even when
  // first_difference is set.
  if (FAILED(v->result)) {
    j["outcome"] = "failed";
    j["result"] = hex_code(v->result);
  } else if (v->first_difference) {
    j["outcome"] = "differs";
    j["first_difference"] = *v->first_difference;
  } else {
    j["outcome"] = "verified";
  }
  return j;
}

void print_job_json(const char* command, HRESULT result, const std::string& message,
                    std::uint32_t sectors, double seconds, const std::optional<VerifyOutcome>& v,
                    const std::string& failed_command, const std::string& partial,
                    const std::string& reason, const std::string& disc_left_as,
                    const std::vector<std::pair<std::string, std::string>>& checksums,
                    const json& omissions) {
  // The numeric result keeps the sign of the HRESULT: E_ABORT is -2147467260 beside 0x80004004 in
  // result_hex. "succeeded" also takes in the read-back, so it can be false next to a successful
  // result when v->ok() is false.
  json j = {{"command", command},
            {"result", static_cast<std::int64_t>(result)},
            {"result_hex", hex_code(result)},
            {"succeeded", SUCCEEDED(result) && (!v || v->ok())},
            {"message", message},
            {"sectors", sectors},
            {"seconds", seconds},
            {"verify", verify_json(v)}};
  // These four keys are in every object, null when the text is empty. Both branches are wrapped in
  // json because the conditional operator needs one common type.
  j["failed_command"] = failed_command.empty() ? json(nullptr) : json(failed_command);
  j["reason"] = reason.empty() ? json(nullptr) : json(reason);
  j["partial_image"] = partial.empty() ? json(nullptr) : json(partial);
  j["disc_left_as"] = disc_left_as.empty() ? json(nullptr) : json(disc_left_as);
  // Here null means that the caller has no list to give and the key is dropped; an empty array is
  // still written.
  if (!omissions.is_null()) j["omissions"] = omissions;
  if (!checksums.empty()) {
    j["checksums"] = json::object();
    for (const auto& [kind, hex] : checksums) j["checksums"][kind] = hex;
  }
  std::printf("%s\n", j.dump(2).c_str());
}

void print_interrupted_json(const char* command, const std::string& message,
                            const std::string& disc_left_as) {
  json j = {{"command", command},
            {"succeeded", false},
            {"exit_status", kExitInterrupted},
            {"error", "interrupted"},
            {"message", message},
            {"result", static_cast<std::int64_t>(E_ABORT)},
            {"result_hex", hex_code(E_ABORT)}};
  j["disc_left_as"] = disc_left_as.empty() ? json(nullptr) : json(disc_left_as);
  // Flushed at once, since piped output is buffered and would be lost if the process ended without
  // the normal stdio cleanup.
  std::printf("%s\n", j.dump(2).c_str());
  std::fflush(stdout);
}

}  // namespace viz::cli
