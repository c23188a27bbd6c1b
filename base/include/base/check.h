// Internal checks that fail name the check. `check_failed("reason")` returns
// E_FAIL's value and hands the reason to the trace sink that the running job
// (or a tool) has installed on this thread for the length of a scope; with no
// sink installed the reason goes nowhere, so a check costs nothing in use.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>
#include <utility>

namespace viz {

using CheckSink = std::function<void(std::string_view reason)>;

namespace detail {
inline thread_local const CheckSink* check_sink = nullptr;
}

// E_FAIL, with the reason traced.
inline std::int32_t check_failed(std::string_view reason) {
  if (detail::check_sink != nullptr && *detail::check_sink) (*detail::check_sink)(reason);
  return static_cast<std::int32_t>(0x80004005u);
}

// `code`, with the reason traced: for failures whose code says more than
// E_FAIL (a full disc, a missing folder) but whose reason still belongs with it.
inline std::int32_t fail_with(std::int32_t code, std::string_view reason) {
  if (detail::check_sink != nullptr && *detail::check_sink) (*detail::check_sink)(reason);
  return code;
}

// Installs a sink on this thread for the scope's lifetime; scopes nest.
class CheckTraceScope {
 public:
  explicit CheckTraceScope(CheckSink sink) : sink_(std::move(sink)), previous_(detail::check_sink) {
    detail::check_sink = &sink_;
  }
  ~CheckTraceScope() { detail::check_sink = previous_; }
  CheckTraceScope(const CheckTraceScope&) = delete;
  CheckTraceScope& operator=(const CheckTraceScope&) = delete;

 private:
  CheckSink sink_;
  const CheckSink* previous_;
};

}  // namespace viz
