// The member table: the single source of truth for the names, DISPIDs,
// kinds and parameters of the dispatch interface, in the interface's table
// order. IDispatch is served from it.
#pragma once

#include <span>
#include <string>
#include <variant>

#include "burner/zkvizividev.h"

namespace viz::burner {

enum class MemberKind { kMethod, kGet, kPut };

using MemberPointer =
    std::variant<HRESULT (STDMETHODCALLTYPE IZKVIZIvidev::*)(),
                 HRESULT (STDMETHODCALLTYPE IZKVIZIvidev::*)(LONG*),
                 HRESULT (STDMETHODCALLTYPE IZKVIZIvidev::*)(VARIANT_BOOL*),
                 HRESULT (STDMETHODCALLTYPE IZKVIZIvidev::*)(BSTR*),
                 HRESULT (STDMETHODCALLTYPE IZKVIZIvidev::*)(LONG),
                 HRESULT (STDMETHODCALLTYPE IZKVIZIvidev::*)(VARIANT_BOOL),
                 HRESULT (STDMETHODCALLTYPE IZKVIZIvidev::*)(BSTR),
                 HRESULT (STDMETHODCALLTYPE IZKVIZIvidev::*)(LONG, BSTR*),
                 HRESULT (STDMETHODCALLTYPE IZKVIZIvidev::*)(LONG, LONG*),
                 HRESULT (STDMETHODCALLTYPE IZKVIZIvidev::*)(LONG, VARIANT_BOOL*),
                 HRESULT (STDMETHODCALLTYPE IZKVIZIvidev::*)(LONG, LONG, LONG*),
                 HRESULT (STDMETHODCALLTYPE IZKVIZIvidev::*)(LONG*, LONG*, LONG*, BSTR*)>;

struct MemberRow {
  const char* name;
  MemberKind kind;
  DISPID dispid;
  // The type library's parameter names, comma-separated.
  const char* params;
  MemberPointer member;
};

std::span<const MemberRow> member_table();

// The three dual interfaces, each with the next `rows` rows of the table.
struct InterfaceRows {
  const char* name;
  std::size_t rows;
};
std::span<const InterfaceRows> interface_rows();

// One parameter of a member, as the type library declares it.
enum class ParamDirection { kIn, kOut, kOutRetval };
struct ParamInfo {
  const char* type;  // IDL spelling: "long", "long*", "BSTR", "BSTR*", "VARIANT_BOOL", ...
  ParamDirection direction;
};
// The parameters of a row, in order (names in row.params).
std::span<const ParamInfo> member_params(const MemberRow& row);

// The type library's source text, made from the table and the enumerations:
// burner/win/zkvizividev.idl holds this text, and a test compares the two.
std::string type_library_idl();

// Calls a member through the dispatch rules: arguments in reverse order,
// the property-put value as the named argument DISPID_PROPERTYPUT, an
// [out,retval] parameter returned in `result`.
HRESULT invoke_member(IZKVIZIvidev* target, DISPID id, WORD flags, DISPPARAMS* params,
                      VARIANT* result, UINT* arg_err);
HRESULT ids_of_names(LPOLESTR* names, UINT count, DISPID* ids);

}  // namespace viz::burner
