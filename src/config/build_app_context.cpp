/*
 * Builds the application context by filling the compiled-in configuration, then adding the
 * development server address, the package information, the permission data and the asset table.
 * The package information uses the parsed version. Each parse that fails ends the build with its
 * error, so a context comes back only when every step succeeded.
 */
#include "config/app_context.h"
#include "config/config_values.h"
#include "config/permissions_text.h"

namespace mivon::config {

namespace {

Configuration make_configuration() {
  Configuration c;
  c.product_name = values::product_name;
  c.version = values::version;
  c.app_identifier = values::app_identifier;
  c.security.content_security_policy =
      "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
      "img-src 'self' data:; connect-src 'self' ipc: http://ipc.localhost";
  c.build.page_sources = "../dist";
  c.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                    "icons/icon.icns", "icons/icon.ico"};
  // `services` is a JSON object keyed by service name. The deep-link entry registers the "mivon"
  // scheme for desktop, and the updater starts with an empty list of endpoints.
  c.services["deep-link"] = {{"desktop", {{"schemes", json::Value::array({"mivon"})}}}};
  c.services["updater"] = {{"endpoints", json::Value::array()},
                           {"pubkey", values::updater_pubkey},
                           {"windows", {{"installMode", "passive"}}}};
  c.hosted_app_address = values::hosted_app_address;
  c.example_host = values::example_host;
  c.mesh_vpn_dns_suffix = values::mesh_vpn_dns_suffix;
  c.about_website = values::about_website;
  c.about_website_label = values::about_website_label;
  return c;
}

}  // namespace

Result<AppContext> build_app_context(AssetTable assets) {
  AppContext context;
  context.config = make_configuration();

  // Although the address is a constant, it is still parsed; a failure ends the build and names the
  // address.
  constexpr char development_server[] = "http://localhost:5191/";
  auto server = url::parse(development_server);
  if (!server) return fail(std::string("invalid development server address: ") + development_server);
  context.config.build.development_server = std::move(*server);

  auto version = parse_semver(context.config.version);
  if (!version) return fail(version.error());
  // The version text must parse as semver; the package's authors field is left empty.
  context.package = PackageInfo{context.config.product_name, std::move(version).value(), "",
                                "Mivon for macOS, Windows and Linux", "mivon-desktop"};

  auto permissions = acl::load_permission_data(permissions_text());
  if (!permissions) return fail(permissions.error());
  context.permissions = std::move(permissions).value();

  // The table is moved in only after every step that can fail, and it is held as const from then
  // on.
  context.assets = std::make_unique<const AssetTable>(std::move(assets));
  context.default_window_icon = draw_window_icon();
  return context;
}

}  // namespace mivon::config
