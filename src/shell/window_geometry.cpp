/*
 * Fits a saved window state to the present screens and converts such a state to and from JSON
 * text. Parsing yields a positive size and either both coordinates or neither; restoring then
 * limits the size and keeps or drops the place. Restoring repeats the size check, so it does not
 * depend on its input having come from the parser. Nothing is kept between calls.
 */
#include "shell/window_geometry.hpp"

#include <algorithm>
#include <limits>

#include "common/json.hpp"

namespace velmor {
namespace {

bool reachable(int x, int y, int width, const ScreenArea& screen) {
  // The band along the window's top, where the title bar is.
  int left = std::max(x, screen.x);
  int right = std::min(x + width, screen.x + screen.width);
  int top = std::max(y, screen.y);
  int bottom = std::min(y + kReachablePixels, screen.y + screen.height);
  // On a 1920x1080 screen at 0,0 an 800 wide window passes at x = 1856 (64 pixels left) but not at
  // 1857, and at y = 1048 (32 left) but not at 1049. The last test refuses a top edge above the
  // screen, such as y = -10, which the overlap alone would let through.
  return right - left >= kReachablePixels && bottom - top >= kReachablePixels / 2 && y >= screen.y;
}

}  // namespace

WindowGeometry restored_geometry(const std::optional<WindowGeometry>& saved, std::span<const ScreenArea> screens,
                                 const WindowSizes& sizes) {
  WindowGeometry out{.width = sizes.width, .height = sizes.height};
  if (!saved || saved->width <= 0 || saved->height <= 0) return out;
  int widest = 0, tallest = 0;
  for (const auto& screen : screens) {
    widest = std::max(widest, screen.width);
    tallest = std::max(tallest, screen.height);
  }
  // The upper limit is never below the least size, as std::clamp is undefined when its bounds
  // cross: an 800 wide screen with a least width of 1000 gives 1000. With no screens known there
  // is no upper limit.
  int most_width = widest > 0 ? std::max(widest, sizes.min_width) : std::numeric_limits<int>::max();
  int most_height = tallest > 0 ? std::max(tallest, sizes.min_height) : std::numeric_limits<int>::max();
  out.width = std::clamp(saved->width, sizes.min_width, most_width);
  out.height = std::clamp(saved->height, sizes.min_height, most_height);
  out.maximized = saved->maximized;
  if (saved->x && saved->y) {
    for (const auto& screen : screens) {
      // Tested with the limited width, since that is the width the window will have.
      if (reachable(*saved->x, *saved->y, out.width, screen)) {
        out.x = saved->x;
        out.y = saved->y;
        break;
      }
    }
  }
  return out;
}

std::optional<WindowGeometry> parse_window_geometry(std::string_view text) {
  // With exceptions off, damaged text gives a discarded value, which is not an object and so ends
  // in nullopt.
  Json json = Json::parse(text, nullptr, false);
  if (!json.is_object()) return std::nullopt;
  auto number = [&](const char* key) -> std::optional<int> {
    auto it = json.find(key);
    if (it == json.end() || !it->is_number_integer()) return std::nullopt;
    auto value = it->get<long long>();
    // Keeps the cast to int exact and leaves room for sums such as x + width. A number outside the
    // range counts as missing.
    if (value < -1'000'000 || value > 1'000'000) return std::nullopt;
    return static_cast<int>(value);
  };
  auto width = number("width"), height = number("height");
  if (!width || !height || *width <= 0 || *height <= 0) return std::nullopt;
  WindowGeometry out{.width = *width, .height = *height};
  out.x = number("x");
  out.y = number("y");
  // Half a place is no place: one bad coordinate drops both, while the size is still used.
  if (!out.x || !out.y) out.x = out.y = std::nullopt;
  auto maximized = json.find("maximized");
  out.maximized = maximized != json.end() && maximized->is_boolean() && maximized->get<bool>();
  return out;
}

std::string window_geometry_text(const WindowGeometry& geometry) {
  Json json{{"width", geometry.width}, {"height", geometry.height}, {"maximized", geometry.maximized}};
  if (geometry.x && geometry.y) {
    json["x"] = *geometry.x;
    json["y"] = *geometry.y;
  }
  return json.dump();
}

}  // namespace velmor
