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
// A sink that is told the code the failure returns beside its reason, so
// that a reason can be matched with the result it explains.
using CodedCheckSink = std::function<void(std::string_view reason, std::int32_t code)>;

namespace detail {
inline thread_local const CodedCheckSink* check_sink = nullptr;

inline void report_check(std::string_view reason, std::int32_t code) {
  if (check_sink != nullptr && *check_sink) (*check_sink)(reason, code);
}
}  // namespace detail

// E_FAIL, with the reason traced.
inline std::int32_t check_failed(std::string_view reason) {
  constexpr auto kFail = static_cast<std::int32_t>(0x80004005u);
  detail::report_check(reason, kFail);
  return kFail;
}

// `code`, with the reason traced: for failures whose code says more than
// E_FAIL (a full disc, a missing folder) but whose reason still belongs with it.
inline std::int32_t fail_with(std::int32_t code, std::string_view reason) {
  detail::report_check(reason, code);
  return code;
}

// Installs a sink on this thread for the scope's lifetime; scopes nest.
class CheckTraceScope {
 public:
  explicit CheckTraceScope(CheckSink sink)
      : CheckTraceScope(CodedCheckSink([s = std::move(sink)](std::string_view r, std::int32_t) {
          if (s) s(r);
        })) {}
  explicit CheckTraceScope(CodedCheckSink sink)
      : sink_(std::move(sink)), previous_(detail::check_sink) {
    detail::check_sink = &sink_;
  }
  ~CheckTraceScope() { detail::check_sink = previous_; }
  CheckTraceScope(const CheckTraceScope&) = delete;
  CheckTraceScope& operator=(const CheckTraceScope&) = delete;

 private:
  CodedCheckSink sink_;
  const CodedCheckSink* previous_;
};

}  // namespace viz
