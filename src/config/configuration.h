#pragma once

// The compiled-in configuration: everything the shell and its services need to run the program.
// Filled once by `build_app_context` and read-only afterwards.

#include <optional>
#include <string>
#include <vector>

#include "json/json.h"
#include "url/url.h"

namespace mivon::config {

struct SecuritySettings {
  std::string content_security_policy;
  std::optional<std::string> development_policy;  // none
  bool complete_policy_with_hashes = true;
  bool freeze_object_prototype = false;
  std::optional<std::string> local_file_protocol;  // none
  bool isolated_page_bridge = false;               // pages call commands directly
};

struct BuildSettings {
  url::Url development_server;  // used only by development builds
  std::string page_sources;
};

struct Configuration {
  std::string product_name;
  std::string version;
  std::string app_identifier;
  SecuritySettings security;
  BuildSettings build;
  std::vector<std::string> bundle_icons;
  bool tray_icon = false;
  bool global_script_interface = false;
  // Service settings by service name ("deep-link", "updater").
  json::Value services = json::Value::object();

  // Settings that name hosts.
  std::string hosted_app_address;
  std::string example_host;
  std::string mesh_vpn_dns_suffix;
  std::string about_website;
  std::string about_website_label;
};

}  // namespace mivon::config
