#pragma once
// Page zoom of the main window: the browser-like steps of Zoom In and Zoom
// Out, and the small file in the configuration folder that carries the main
// window's zoom across restarts.
#include <filesystem>
#include <string>
#include <string_view>

#include "support/error.hpp"

namespace zv::app {

inline constexpr std::string_view kZoomFile = ".zoom.json";
inline constexpr double kDefaultZoom = 1.0;
inline constexpr double kMinZoom = 0.3;
inline constexpr double kMaxZoom = 3.0;

// The next step up or down from `current` (which need not be a step itself),
// staying within [kMinZoom, kMaxZoom].
double zoom_in(double current);
double zoom_out(double current);

// The file is {"main": 1.25}; members it does not know are ignored, a zoom
// outside [kMinZoom, kMaxZoom] or not a number is an error.
Result<double> parse_zoom_file(std::string_view text);
std::string serialize_zoom_file(double level);

// The saved zoom of the main window; the default when there is no file or it
// cannot be read.
double load_main_zoom(const std::filesystem::path& config_folder);
// Replaces the file atomically; creates the folder when needed.
Result<void> save_main_zoom(const std::filesystem::path& config_folder, double level);

}  // namespace zv::app
