// Runs a command the way the IPC host does: validate the arguments, then call the handler.
#pragma once
#include <string>

#include "app/ipc/command_registry.h"

namespace vemra::app {

struct RegistryCalls {
  CommandRegistry registry;

  Json call(const std::string& name, const Json& args = Json::object()) {
    Args a = registry.validate(name, args);
    return (*registry.handler(name))(a);
  }

  // The error text of a failing command, or "(no error)".
  std::string error_of(const std::string& name, const Json& args = Json::object()) {
    try {
      call(name, args);
    } catch (const CommandError& e) {
      return e.value.get<std::string>();
    }
    return "(no error)";
  }
};

}  // namespace vemra::app
