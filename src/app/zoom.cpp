#include "app/zoom.hpp"

#include <array>
#include <cmath>
#include <nlohmann/json.hpp>
#include <system_error>

#include "support/atomic_file.hpp"
#include "support/bounded_file.hpp"
#include "support/utf8_path.hpp"

namespace zv::app {

namespace {

// The steps people know from browsers.
constexpr std::array kSteps = {0.3, 0.5, 0.67, 0.8, 0.9, 1.0, 1.1, 1.25, 1.5, 1.75, 2.0, 2.5, 3.0};
// Levels that differ by less are the same step (the engine may round).
constexpr double kSlack = 0.005;

// Bigger than any zoom file we write; a larger one is not ours.
constexpr std::size_t kMaxFileBytes = 4096;

}  // namespace

double zoom_in(double current) {
    for (double step : kSteps)
        if (step > current + kSlack) return step;
    return kSteps.back();
}

// Mirrors zoom_in from the largest step down, so 1.2 gives 1.1 and 0.3 stays 0.3.
double zoom_out(double current) {
    for (auto it = kSteps.rbegin(); it != kSteps.rend(); ++it)
        if (*it < current - kSlack) return *it;
    return kSteps.front();
}

Result<double> parse_zoom_file(std::string_view text) {
    if (text.size() > kMaxFileBytes) return fail("the zoom file is too large");
    // With exceptions turned off, malformed text comes back as a discarded value, which the next
    // line turns into an error.
    const auto doc = nlohmann::json::parse(text, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return fail("the zoom file is not a JSON object");
    const auto it = doc.find("main");
    if (it == doc.end() || !it->is_number()) return fail("the zoom file has no number \"main\"");
    const double level = it->get<double>();
    if (!std::isfinite(level) || level < kMinZoom || level > kMaxZoom)
        return fail("the zoom in the zoom file is out of range");
    return level;
}

std::string serialize_zoom_file(double level) {
    nlohmann::ordered_json doc = {{"main", level}};
    return doc.dump() + "\n";
}

double load_main_zoom(const std::filesystem::path& config_folder) {
    // Read on the main thread before the first page loads: a FIFO, device or
    // folder in its place is refused at once instead of blocking start-up.
    const auto bytes = support::read_regular_file(config_folder / kZoomFile, kMaxFileBytes);
    if (!bytes) return kDefaultZoom;
    const auto level = parse_zoom_file(
        std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    return level ? *level : kDefaultZoom;
}

Result<void> save_main_zoom(const std::filesystem::path& config_folder, double level) {
    std::error_code ec;
    std::filesystem::create_directories(config_folder, ec);
    if (ec)
        return fail("cannot create " + support::utf8_from_path(config_folder) + ": " +
                    ec.message());
    return support::write_file_atomic(config_folder / kZoomFile, serialize_zoom_file(level),
                                      {.mode = 0600});
}

}  // namespace zv::app
