#pragma once
// The update feed: which endpoints to ask, what a release document must hold,
// whether it is newer than the running copy, and fetching its package.
#include <chrono>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "http/client.hpp"
#include "support/error.hpp"
#include "support/semver.hpp"
#include "update/release.hpp"
#include "update/settings.hpp"

namespace zv::update {

struct Updater {
    UpdaterSettings settings;
    std::vector<std::string> endpoints;  // the configured ones, or the override
    http::Headers headers;               // sent with every request
    RunningCopy running;
    semver::Version current;
};

// From the "updater" section. `endpoint_override`, when given, replaces the
// configured endpoints; every endpoint must be https unless insecure transport
// was allowed, and at least one must remain.
Result<Updater> build_updater(
    const nlohmann::ordered_json& section, RunningCopy running,
    const std::optional<std::vector<std::string>>& endpoint_override = std::nullopt);

struct PlatformEntry {
    std::string url;
    std::string signature;
};

// A release document as the feed serves it, checked.
struct RemoteRelease {
    semver::Version version;
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
    // Per-platform packages, or one package for every platform (key "").
    std::map<std::string, PlatformEntry> platforms;
    bool single_package = false;
};

Result<RemoteRelease> parse_release_document(const nlohmann::ordered_json& document);

// Platform keys tried in order: "<os>-<arch>-<kind>" (when the kind is known),
// then "<os>-<arch>".
std::vector<std::string> platform_keys(const Target& target);

// Replaces the feed URL's template variables ({{current_version}}, {{target}},
// {{arch}}, {{bundle_type}}), their percent-encoded forms first.
std::string expand_endpoint(std::string endpoint, const Updater& updater);

// Asks the endpoints in order; nothing when the feed has no newer release.
// The largest feed document and package accepted: far above any real one, so
// that a hostile or broken server fails the cycle instead of filling memory.
inline constexpr std::uint64_t kMaxFeedBytes = 4ull << 20;
inline constexpr std::uint64_t kMaxPackageBytes = 1ull << 30;

// When the feed request and the download give up, so that a server that never
// answers or trickles fails the cycle (with its line) and the next cycle runs
// on schedule: no connection within the shell's connect limit
// (http::kConnectTimeout, 30 s); less than 1 KiB a second for 15 s
// on end; the feed document not complete within a minute, the package not
// within an hour (1 GiB at 2.4 Mbit/s).
inline constexpr http::StallLimits kFeedStallLimits{1024, std::chrono::seconds(15),
                                                    std::chrono::minutes(1)};
inline constexpr http::StallLimits kPackageStallLimits{1024, std::chrono::seconds(15),
                                                       std::chrono::hours(1)};

Result<std::optional<ReleaseInfo>> check_for_update(const Updater& updater);

// The package bytes, exactly as received.
Result<std::vector<std::uint8_t>> download_update(const ReleaseInfo& release);

}  // namespace zv::update
