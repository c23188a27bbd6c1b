// The command-line tool's handle on the component: creation through the
// module's class factory, BSTR conversions, and words for result codes.
#pragma once

#include <string>
#include <string_view>

#include "burner/burner_object.h"

namespace viz::cli {

// Owns one component object for the lifetime of a command.
class Component {
 public:
  Component();
  ~Component();
  Component(const Component&) = delete;
  Component& operator=(const Component&) = delete;

  HRESULT status() const { return status_; }
  IZKVIZIvidev* operator->() const { return object_; }
  // The native operations (progress callback) are on the class itself.
  CZKVIZIvidev* native() const;

 private:
  HRESULT status_;
  IZKVIZIvidev* object_ = nullptr;
};

// A new BSTR from 8-bit text (the caller frees it), and back.
UniqueBstr to_bstr(std::string_view text);
std::string from_bstr(BSTR b);

// "0x80070002"
std::string hex_code(HRESULT hr);
// One line that says what a result code means, in words.
std::string explain(HRESULT hr);

}  // namespace viz::cli
