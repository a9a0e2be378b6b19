// The window's size, place and maximised state, kept across runs. A saved place is used only
// where the window would still be reachable on one of today's screens.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace velmor {

struct ScreenArea {
  int x = 0, y = 0, width = 0, height = 0;  // a monitor's work area, in the desktop's coordinates
};

struct WindowGeometry {
  int width = 0, height = 0;
  std::optional<int> x, y;  // none where the desktop does not tell (Wayland)
  bool maximized = false;
  bool operator==(const WindowGeometry&) const = default;
};

struct WindowSizes {
  int width = 0, height = 0;          // the size of a first start
  int min_width = 0, min_height = 0;  // the window's least size
};

// How much of the window must lie on one screen for a saved place to count: enough of its top
// to grab and move it.
inline constexpr int kReachablePixels = 64;

// What the window opens with: the saved size within the least size and the largest screen, the
// saved place only where the window's top stays reachable on a screen, or the first start's size
// with no place (the desktop chooses) when nothing usable was saved.
WindowGeometry restored_geometry(const std::optional<WindowGeometry>& saved, std::span<const ScreenArea> screens,
                                 const WindowSizes& sizes);

// The file's form: {"width":..,"height":..,"x":..,"y":..,"maximized":..}; none when damaged.
std::optional<WindowGeometry> parse_window_geometry(std::string_view text);
std::string window_geometry_text(const WindowGeometry& geometry);

}  // namespace velmor
