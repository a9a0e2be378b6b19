/*
 * Turns the JSON texts and icon bytes compiled into settings, together with the built-in page
 * table, into the one AppContext that the program starts from. The steps run in a straight line,
 * and the first check that fails returns its message, so the caller gets a filled context or an
 * error, not a partial one. Parsing is told not to throw: malformed configuration text comes back
 * as a discarded value, which the object test turns into an error.
 */
#include "app/app.hpp"
#include "app/settings.hpp"

namespace velmor {

std::expected<AppContext, std::string> build_app_context() {
  AppContext context;
  Json config = Json::parse(settings::kAppConfigJson, nullptr, false);
  if (!config.is_object()) return std::unexpected("the built-in configuration is not valid JSON");
  Json grant = Json::parse(settings::kPermissionsJson, nullptr, false);
  auto permissions = Permissions::from_json(grant, settings::kSiteOrigin);
  if (!permissions) return std::unexpected("the built-in permission list is damaged");
  context.permissions = std::move(*permissions);

  // A missing key and a value that is not a string both read as "", so required fields can be
  // tested by emptiness further down.
  auto text = [&](const Json& object, const char* key) -> std::string {
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  context.config.product_name = text(config, "productName");
  context.config.version = text(config, "version");
  context.config.identifier = text(config, "identifier");
  if (auto icons = config.find("bundleIcons"); icons != config.end() && icons->is_array()) {
    for (const auto& icon : *icons) {
      if (icon.is_string()) context.config.bundle_icons.push_back(icon.get<std::string>());
    }
  }
  if (auto plugins = config.find("plugins"); plugins != config.end() && plugins->is_object())
    context.config.plugins = *plugins;
  // The shell creates its one window itself; a configured window of the same label would clash.
  if (auto windows = config.find("windows"); windows != config.end() && !windows->empty())
    return std::unexpected("the configuration must declare no window");

  // value() returns by value, and the const reference keeps that temporary alive to the end of the
  // function. With no "package" key the fields all read empty, and the version test below then
  // stops start-up.
  const Json& package = config.value("package", Json::object());
  context.package.name = text(package, "name");
  context.package.version = text(package, "version");
  context.package.description = text(package, "description");
  context.package.package_name = text(package, "packageName");
  if (context.config.product_name.empty() || context.package.version.empty())
    return std::unexpected("the configuration lacks the product's name or version");

  context.icon.width = 32;
  context.icon.height = 32;
  context.icon.rgba.assign(std::begin(settings::kWindowIconRgba), std::end(settings::kWindowIconRgba));
  // Four bytes for each of 32 x 32 pixels makes 4096; any other array length would disagree with
  // the width and height set above.
  if (context.icon.rgba.size() != 32 * 32 * 4) return std::unexpected("the window icon is damaged");

  context.pages = &built_in_pages();
  if (!context.pages->find("/index.html")) return std::unexpected("the pages carried in the executable lack index.html");
  return context;
}

}  // namespace velmor
