// The type library's source, written from the member table, so that names,
// DISPIDs, parameters and their order cannot drift apart from the dispatch.
#include <cstdio>
#include <string>
#include <string_view>

#include "burner/member_table.h"

namespace viz::burner {

namespace {

using D = ParamDirection;

// Parameters by the alternative of MemberPointer that a row holds.
struct Signature {
  // Four slots fit the longest signature; count says how many are in use, and the rest stay empty.
  ParamInfo params[4];
  std::size_t count;
};
// The rows must stand in the order of MemberPointer's alternatives, because member_params uses the
// variant's index as the row number.
constexpr Signature kSignatures[] = {
    {{}, 0},
    {{{"long*", D::kOutRetval}}, 1},
    {{{"VARIANT_BOOL*", D::kOutRetval}}, 1},
    {{{"BSTR*", D::kOutRetval}}, 1},
    {{{"long", D::kIn}}, 1},
    {{{"VARIANT_BOOL", D::kIn}}, 1},
    {{{"BSTR", D::kIn}}, 1},
    {{{"long", D::kIn}, {"BSTR*", D::kOutRetval}}, 2},
    {{{"long", D::kIn}, {"long*", D::kOutRetval}}, 2},
    {{{"long", D::kIn}, {"VARIANT_BOOL*", D::kOutRetval}}, 2},
    {{{"long", D::kIn}, {"long", D::kIn}, {"long*", D::kOutRetval}}, 3},
    {{{"long*", D::kOut}, {"long*", D::kOut}, {"long*", D::kOut}, {"BSTR*", D::kOut}}, 4},
};
// This catches a missing or surplus row, but not two rows in the wrong order, which would give
// members each other's parameters.
static_assert(std::size(kSignatures) == std::variant_size_v<MemberPointer>);

struct EnumValue {
  const char* name;
  long value;
};
struct EnumType {
  const char* name;
  std::span<const EnumValue> values;
};
// The numbers come from the compiled constants and so follow them, but the list itself is kept by
// hand: a state added elsewhere stays out of the IDL until it has a row here.
constexpr EnumValue kStates[] = {
    {"ZKVIZIvidev_State_Idle", ZKVIZIvidev_State_Idle},
    {"ZKVIZIvidev_State_Writing", ZKVIZIvidev_State_Writing},
    {"ZKVIZIvidev_State_TestWriting", ZKVIZIvidev_State_TestWriting},
    {"ZKVIZIvidev_State_Erasing", ZKVIZIvidev_State_Erasing},
};
constexpr EnumValue kProgress[] = {
    {"ZKVIZIvidev_Progress_Idle", ZKVIZIvidev_Progress_Idle},
    {"ZKVIZIvidev_Progress_Initializing", ZKVIZIvidev_Progress_Initializing},
    {"ZKVIZIvidev_Progress_Writing", ZKVIZIvidev_Progress_Writing},
    {"ZKVIZIvidev_Progress_Finalizing", ZKVIZIvidev_Progress_Finalizing},
    {"ZKVIZIvidev_Progress_Erasing", ZKVIZIvidev_Progress_Erasing},
    {"ZKVIZIvidev_Progress_Completed", ZKVIZIvidev_Progress_Completed},
    {"ZKVIZIvidev_Progress_Aborting", ZKVIZIvidev_Progress_Aborting},
    {"ZKVIZIvidev_Progress_Aborted", ZKVIZIvidev_Progress_Aborted},
};
constexpr EnumValue kDiscTypes[] = {
    {"ZKVIZIvidev_DiscType_None", ZKVIZIvidev_DiscType_None},
    {"ZKVIZIvidev_DiscType_Unknown", ZKVIZIvidev_DiscType_Unknown},
    {"ZKVIZIvidev_DiscType_CDROM", ZKVIZIvidev_DiscType_CDROM},
    {"ZKVIZIvidev_DiscType_CDR", ZKVIZIvidev_DiscType_CDR},
    {"ZKVIZIvidev_DiscType_CDRW", ZKVIZIvidev_DiscType_CDRW},
    {"ZKVIZIvidev_DiscType_DVDROM", ZKVIZIvidev_DiscType_DVDROM},
    {"ZKVIZIvidev_DiscType_DVDR", ZKVIZIvidev_DiscType_DVDR},
    {"ZKVIZIvidev_DiscType_DVDRW", ZKVIZIvidev_DiscType_DVDRW},
    {"ZKVIZIvidev_DiscType_DVDRAM", ZKVIZIvidev_DiscType_DVDRAM},
    {"ZKVIZIvidev_DiscType_DVDPLUSRW", ZKVIZIvidev_DiscType_DVDPLUSRW},
    {"ZKVIZIvidev_DiscType_DVDPLUSR", ZKVIZIvidev_DiscType_DVDPLUSR},
    {"ZKVIZIvidev_DiscType_DVDPLUSRDL", ZKVIZIvidev_DiscType_DVDPLUSRDL},
    {"ZKVIZIvidev_DiscType_BDROM", ZKVIZIvidev_DiscType_BDROM},
    {"ZKVIZIvidev_DiscType_BDR", ZKVIZIvidev_DiscType_BDR},
    {"ZKVIZIvidev_DiscType_BDRE", ZKVIZIvidev_DiscType_BDRE},
};
const EnumType kEnums[] = {
    {"ZKVIZIvidev_State", kStates},
    {"ZKVIZIvidev_Progress", kProgress},
    {"ZKVIZIvidev_DiscType", kDiscTypes},
};

// The IDL form of a GUID: no braces.
std::string uuid_text(const GUID& g) {
  // The registry form has 38 characters with its braces; dropping the first and last leaves the 36
  // that uuid() takes.
  const std::string braced = guid_to_registry_text(g);
  return braced.substr(1, braced.size() - 2);
}

// Indexed by the numeric value of ParamDirection, so the texts must keep the order of its
// enumerators.
constexpr std::string_view kDirection[] = {"[in]", "[out]", "[out, retval]"};

// A kGet row named X with DISPID 5, the parameter names "index,text" and the signature long, BSTR*
// becomes: [propget, id(5), helpstring("property X")] HRESULT X([in] long index, [out, retval]
// BSTR* text);
std::string member_line(const MemberRow& row) {
  std::string attrs;
  if (row.kind == MemberKind::kGet) attrs = "propget, ";
  if (row.kind == MemberKind::kPut) attrs = "propput, ";
  attrs += "id(" + std::to_string(row.dispid) + "), helpstring(\"";
  attrs += row.kind == MemberKind::kMethod ? "method " : "property ";
  attrs += row.name;
  attrs += "\")";
  std::string line = "    [" + attrs + "] HRESULT " + row.name + "(";
  std::string_view names = row.params;
  const std::span<const ParamInfo> params = member_params(row);
  // The signature sets the number of rounds, and each round cuts one name off the front of the
  // list. From "index,text" the first takes "index" and leaves "text"; the second finds no comma
  // and takes the rest. Missing names come out empty, surplus ones are dropped, and blanks around
  // a comma are kept.
  for (std::size_t i = 0; i < params.size(); ++i) {
    const std::size_t comma = names.find(',');
    const std::string_view name = names.substr(0, comma);
    names = comma == std::string_view::npos ? std::string_view() : names.substr(comma + 1);
    if (i > 0) line += ", ";
    line += kDirection[static_cast<int>(params[i].direction)];
    line += " ";
    line += params[i].type;
    line += " ";
    line += name;
  }
  return line + ");\n";
}

}  // namespace

// The span points into the constant table, so it stays valid after the row is gone.
std::span<const ParamInfo> member_params(const MemberRow& row) {
  const Signature& s = kSignatures[row.member.index()];
  return {s.params, s.count};
}

// The text depends only on constants and tables, so equal tables give equal text that can be
// compared with a stored copy. The enums come before the interfaces, and the coclass comes last
// because it refers to an interface that must already be declared.
std::string type_library_idl() {
  std::string out;
  out +=
      "// The type library ZKVIZIvidevLib. Written by vizburn-idl from the member table\n"
      "// (burner/src/member_table.cpp); the burner tests fail when the two differ.\n"
      "import \"oaidl.idl\";\n"
      "import \"ocidl.idl\";\n\n";
  out += "[\n  uuid(" + uuid_text(LIBID_ZKVIZIvidevLib) + "),\n  version(" +
         std::to_string(kTypeLibMajor) + "." + std::to_string(kTypeLibMinor) +
         "),\n  helpstring(\"ZELK DVD Burner (2.0) Library\")\n]\n";
  out += "library ZKVIZIvidevLib\n{\n  importlib(\"stdole2.tlb\");\n\n";
  for (const EnumType& e : kEnums) {
    out += "  typedef enum " + std::string(e.name) + " {\n";
    for (std::size_t i = 0; i < e.values.size(); ++i) {
      out += "    " + std::string(e.values[i].name) + " = " + std::to_string(e.values[i].value);
      // The last value takes no comma.
      out += i + 1 < e.values.size() ? ",\n" : "\n";
    }
    out += "  } " + std::string(e.name) + ";\n\n";
  }
  // Paired with interface_rows() by position: a new interface needs its IID at the same place
  // here, or it gets another's uuid or the loop reads past the end of the array.
  const GUID* iids[] = {&IID_IZKVIZIvidev1, &IID_IZKVIZIvidev2, &IID_IZKVIZIvidev};
  const std::span<const MemberRow> rows = member_table();
  // Runs on across the interfaces: if the first has 20 rows, the second starts at rows[20]. The
  // member table must therefore be grouped by interface in the order of interface_rows(), and the
  // row counts together must not exceed its size.
  std::size_t next = 0;
  const char* base = "IDispatch";
  for (std::size_t k = 0; k < interface_rows().size(); ++k) {
    const InterfaceRows& itf = interface_rows()[k];
    out += "  [\n    object,\n    uuid(" + uuid_text(*iids[k]) +
           "),\n    dual,\n    oleautomation,\n    helpstring(\"" + itf.name +
           " Interface\"),\n    pointer_default(unique)\n  ]\n";
    out += "  interface " + std::string(itf.name) + " : " + base + "\n  {\n";
    for (std::size_t i = 0; i < itf.rows; ++i) out += member_line(rows[next++]);
    out += "  };\n\n";
    // Each interface derives from the one before it and only the first from IDispatch, so the
    // order of interface_rows() also sets the inheritance and with it the vtable layout.
    base = itf.name;
  }
  out += "  [\n    uuid(" + uuid_text(CLSID_ZKVIZIvidev) +
         "),\n    helpstring(\"ZELK DVD Burner (2.0)\")\n  ]\n";
  // The default interface is named here as fixed text, so renaming it in the table means changing
  // this line too.
  out += "  coclass ZKVIZIvidev\n  {\n    [default] interface IZKVIZIvidev;\n  };\n};\n";
  return out;
}

}  // namespace viz::burner
