// The JSON objects the job commands print: one shape each, whichever
// command gives it.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "component.h"
#include "verify.h"

namespace viz::cli {

// The omissions of the component's last build: each with its kind, its path
// relative to the source and its line of words.
nlohmann::json omissions_json(const Component& c);
// A read-back's outcome; none: {"outcome": "not-run"}.
nlohmann::json verify_json(const std::optional<VerifyOutcome>& v);
// The outcome of a write or erase job, on stdout; `disc_left_as`: what a
// cancelled disc job left the disc as, in the words the text gives.
void print_job_json(const char* command, HRESULT result, const std::string& message,
                    std::uint32_t sectors, double seconds, const std::optional<VerifyOutcome>& v,
                    const std::string& failed_command, const std::string& partial,
                    const std::string& reason, const std::string& disc_left_as = "",
                    const std::vector<std::pair<std::string, std::string>>& checksums = {},
                    const nlohmann::json& omissions = nullptr);

// A job ended by a second Ctrl-C: the failure's object (print_failure_json)
// with what the disc was left as, when the job concerned one.
void print_interrupted_json(const char* command, const std::string& message,
                            const std::string& disc_left_as);

}  // namespace viz::cli
