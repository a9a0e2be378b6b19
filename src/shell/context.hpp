// The application context the shell is built with: configuration, identity, icon, the window's
// grant and the pages carried in the executable.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bridge/reply.hpp"
#include "shell/asset_table.hpp"
#include "shell/permissions.hpp"

namespace velmor {

struct PackageInfo {
  std::string name;
  std::string version;
  std::vector<std::string> authors;
  std::string description;
  std::string package_name;
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<std::string> bundle_icons;
  Json plugins = Json::object();  // settings per plugin name
};

struct WindowIcon {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;  // rows top to bottom
};

struct AppContext {
  AppConfig config;
  PackageInfo package;
  WindowIcon icon;
  Permissions permissions;
  const StaticAssetTable* pages = nullptr;
};

}  // namespace velmor
