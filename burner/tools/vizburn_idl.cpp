// Prints the type library's source made from the member table:
//   vizburn-idl > burner/win/zkvizividev.idl
#include <cstdio>

#include "burner/member_table.h"

int main() {
  const std::string idl = viz::burner::type_library_idl();
  return std::fwrite(idl.data(), 1, idl.size(), stdout) == idl.size() ? 0 : 1;
}
