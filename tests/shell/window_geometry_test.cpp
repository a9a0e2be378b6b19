/*
 * Checks how a saved window size and place are turned into the geometry for the next start, and
 * how that geometry is written to text and read back. Size and place are judged apart: a size is
 * brought within its limits, while a place that no longer fits is dropped and left to the desktop.
 */
#include "shell/window_geometry.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace velmor {
namespace {

const WindowSizes kSizes{.width = 1280, .height = 800, .min_width = 900, .min_height = 600};
// Two screens side by side, the right one lower and smaller.
const std::vector<ScreenArea> kTwoScreens{{0, 0, 1920, 1080}, {1920, 200, 1280, 1024}};

// Geometries are written as width, height, x, y and maximised. Leaving out x and y means that no
// place is known, which differs from a place of 0, 0.
struct Case {
  const char* name;
  std::optional<WindowGeometry> saved;
  std::vector<ScreenArea> screens;
  WindowGeometry expected;
};

TEST(WindowGeometry, RestoresOnlyWhatStillFitsTodaysScreens) {
  const Case cases[] = {
      {"nothing saved: the first start's size, the desktop places it", std::nullopt, kTwoScreens, {1280, 800}},
      {"saved on the first screen", WindowGeometry{1000, 700, 100, 50}, kTwoScreens, {1000, 700, 100, 50}},
      {"saved on the second screen", WindowGeometry{1000, 700, 2000, 300}, kTwoScreens, {1000, 700, 2000, 300}},
      {"maximised, with the size it had before", WindowGeometry{1000, 700, 100, 50, true}, kTwoScreens,
       {1000, 700, 100, 50, true}},
      {"off every screen: the size stays, the place goes", WindowGeometry{1000, 700, 5000, 300}, kTwoScreens,
       {1000, 700}},
      {"on a screen that is gone", WindowGeometry{1000, 700, 2000, 300}, {{0, 0, 1920, 1080}}, {1000, 700}},
      {"above the screen's top, the title bar out of reach", WindowGeometry{1000, 700, 100, -40}, kTwoScreens,
       {1000, 700}},
      {"in the gap under the lower screen's top", WindowGeometry{1000, 700, 2000, 100}, kTwoScreens, {1000, 700}},
      {"only a sliver on the left edge", WindowGeometry{1000, 700, -980, 100}, kTwoScreens, {1000, 700}},
      {"enough of the top on the left edge", WindowGeometry{1000, 700, -900, 100}, kTwoScreens, {1000, 700, -900, 100}},
      {"smaller than the window may be", WindowGeometry{200, 100, 10, 10}, kTwoScreens, {900, 600, 10, 10}},
      {"larger than the largest screen", WindowGeometry{9000, 9000, 0, 0}, kTwoScreens, {1920, 1080, 0, 0}},
      {"no place saved (Wayland)", WindowGeometry{1000, 700}, kTwoScreens, {1000, 700}},
      {"no screens known: the saved size within the least", WindowGeometry{1000, 700, 100, 50}, {}, {1000, 700}},
  };
  for (const auto& c : cases) {
    // At x = -980 a window 1000 wide shows only 20 pixels and loses its place; at -900 it shows
    // 100 and keeps it. At 2000, 100 the point is right of the first screen, which ends at 1920,
    // and above the second, which begins at 200.
    EXPECT_EQ(restored_geometry(c.saved, c.screens, kSizes), c.expected) << c.name;
  }
}

TEST(WindowGeometry, FileRoundTripsAndDamageGivesNothing) {
  // One geometry has all its fields, with a negative x, and the other has no place, so an absent
  // place must survive the trip too.
  for (const WindowGeometry& g : {WindowGeometry{1000, 700, -20, 50, true}, WindowGeometry{1000, 700}}) {
    EXPECT_EQ(parse_window_geometry(window_geometry_text(g)), g);
  }
  // A zero, a text, a fraction, a huge number or a missing width each discard the whole geometry;
  // nothing is repaired.
  for (const char* damaged : {"", "[]", "{", R"({"width":0,"height":700})", R"({"width":"1000","height":700})",
                              R"({"height":700})", R"({"width":99999999,"height":700})", R"({"width":1.5,"height":700})"}) {
    EXPECT_EQ(parse_window_geometry(damaged), std::nullopt) << damaged;
  }
  // A place needs both coordinates.
  EXPECT_EQ(parse_window_geometry(R"({"width":1000,"height":700,"x":5})"), (WindowGeometry{1000, 700}));
}

}  // namespace
}  // namespace velmor
