#pragma once

// The known servers: what workspaces.json holds.

#include <optional>
#include <string>
#include <vector>

namespace mivon {

struct Workspace {
  std::string origin;  // the serialised origin of the server
  std::string name;
  bool operator==(const Workspace&) const = default;
};

struct Settings {
  std::optional<std::string> current;  // an origin
  std::vector<Workspace> recent;       // most recent first
  bool operator==(const Settings&) const = default;
};

}  // namespace mivon
