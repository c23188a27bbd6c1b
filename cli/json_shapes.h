// The JSON objects the job commands print: one shape each, whichever
// command gives it.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "component.h"
#include "verify.h"

namespace viz::cli {

// The omissions of the component's last build: each with its kind, its path
// relative to the source and its line of words.
nlohmann::json omissions_json(const Component& c);
// A read-back's outcome; none: {"outcome": "not-run"}.
nlohmann::json verify_json(const std::optional<VerifyOutcome>& v);
// The outcome of a write or erase job, on stdout.
void print_job_json(const char* command, HRESULT result, const std::string& message,
                    std::uint32_t sectors, double seconds, const std::optional<VerifyOutcome>& v,
                    const std::string& failed_command, const std::string& partial,
                    const std::string& reason);

}  // namespace viz::cli
