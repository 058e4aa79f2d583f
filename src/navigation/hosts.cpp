/*
 * Sorts addresses into the groups that navigation decisions rest on: home host, aliases, payment,
 * sign-in and database service. A start address passes through home_url_from first, and an empty
 * HomeUrl then means no host, no aliases and no home match in the functions that take it. The two
 * address predicates combine the single-host tests. OwnHosts and InsideHosts return exact names
 * only, so their users must test the payment and database suffixes separately.
 */
#include "navigation/hosts.hpp"

#include <algorithm>

namespace zv::navigation {

namespace {

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view host) {
    return std::find(list.begin(), list.end(), host) != list.end();
}

}  // namespace

HomeUrl home_url_from(std::string_view definition_url) {
    auto parsed = url::Url::parse(definition_url);
    // An "http" address counts as no home at all, which also makes is_internal_url accept the
    // built-in pages.
    if (!parsed || parsed->scheme() != "https") return std::nullopt;
    return std::move(*parsed);
}

std::string popup_close_url() { return "https://" + std::string(PopupCloseHost) + "/"; }

std::optional<std::string> home_host(const HomeUrl& home) {
    if (!home) return std::nullopt;
    return host_of(*home);
}

std::vector<std::string> home_aliases(const HomeUrl& home) {
    const auto host = home_host(home);
    constexpr std::string_view prefix = "app.";
    if (!host || !host->starts_with(prefix)) return {};
    const std::string rest = host->substr(prefix.size());
    if (rest.find('.') == std::string::npos) return {};
    return {rest, "www." + rest};
}

bool is_home_host(const url::Url& url, const HomeUrl& home) {
    if (url.scheme() != "https") return false;
    const auto home_h = home_host(home);
    const auto host = host_of(url);
    // Both hosts must exist before they are compared, or two missing hosts would count as a match.
    // Aliases do not match here.
    return home_h && host && *host == *home_h;
}

bool is_sign_in_host(std::string_view host) { return listed(SignInProviderHosts, host); }

bool is_sign_in_asset_host(std::string_view host) { return listed(SignInAssetHosts, host); }

bool is_payment_host(std::string_view host) {
    // The suffix starts with a dot, so "pay.whop.com" passes and "notwhop.com" does not; the bare
    // "whop.com" passes through the list.
    return listed(PaymentHosts, host) || host.ends_with(PaymentDomainSuffix);
}

bool is_database_service_host(std::string_view host) {
    // The strict size comparison demands at least one character before the suffix, so
    // ".supabase.co" alone fails.
    return host.size() > DatabaseServiceSuffix.size() && host.ends_with(DatabaseServiceSuffix);
}

bool is_internal_url(const url::Url& url, const HomeUrl& home) {
    const std::string_view scheme = url.scheme();
    if (scheme.empty()) return false;
    if (scheme == "about" || scheme == "blob" || scheme == "data") return true;
    // The built-in pages only count while the shell shows them instead of a
    // hosted application.
    if (scheme == LocalContentScheme || scheme == "asset") return !home.has_value();
    if (scheme != "https") return false;
    const auto home_h = home_host(home);
    const auto host = host_of(url);
    if (!home_h || !host) return false;
    if (*host == *home_h) return true;
    if (is_sign_in_host(*host)) return true;
    if (is_database_service_host(*host)) return true;
    if (is_payment_host(*host)) return true;
    const auto aliases = home_aliases(home);
    // Aliases are derived from the home host, so this test can only succeed for a home that starts
    // with "app.".
    return std::find(aliases.begin(), aliases.end(), *host) != aliases.end();
}

bool is_externally_openable(const url::Url& url) {
    return url.scheme() == "https" || url.scheme() == "mailto";
}

bool is_popup_allowed_url(const url::Url& url) {
    // The exact text: "about:blank#x" or "about:blank?x" is another document.
    if (url.href() == "about:blank") return true;
    if (url.scheme() != "https") return false;
    const auto host = host_of(url);
    if (!host) return false;
    return is_sign_in_host(*host) || is_database_service_host(*host) ||
           is_sign_in_asset_host(*host);
}

std::vector<std::string> OwnHosts(const HomeUrl& home) {
    std::vector<std::string> hosts;
    if (auto h = home_host(home)) hosts.push_back(std::move(*h));
    for (auto& alias : home_aliases(home)) hosts.push_back(std::move(alias));
    hosts.insert(hosts.end(), PaymentHosts.begin(), PaymentHosts.end());
    return hosts;
}

std::vector<std::string> InsideHosts(const HomeUrl& home) {
    auto hosts = OwnHosts(home);
    hosts.insert(hosts.end(), SignInProviderHosts.begin(), SignInProviderHosts.end());
    return hosts;
}

}  // namespace zv::navigation
