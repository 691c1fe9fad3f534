/*
 * Finds the dynamic type of any exception by throwing it again and asking the C++ ABI what is in
 * flight, so the failure needs no common base class.
 */
#include "app/vault/form/asset_form_failure_type.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

namespace zelvane {

std::string assetFormFailureType(const std::exception_ptr& failure) {
  if (!failure) return "unknown";
  std::string name = "unknown";
  try {
    std::rethrow_exception(failure);
  } catch (...) {
    // Works only inside the handler; a foreign exception gives null and keeps "unknown".
    const std::type_info* type = abi::__cxa_current_exception_type();
    if (type) {
      int status = 0;
      std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(type->name(), nullptr, nullptr, &status),
                                                       std::free);
      name = status == 0 && demangled ? std::string(demangled.get()) : std::string(type->name());
    }
  }
  // Cuts after the last "::": "zelvane::StateError" becomes "StateError".
  const std::size_t scope = name.rfind("::");
  if (scope != std::string::npos) name.erase(0, scope + 2);
  return name;
}

}  // namespace zelvane
