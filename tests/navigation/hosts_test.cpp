/*
 * Pins down how an address is sorted by scheme and host: whether it is the home page, stays inside
 * the app, may load in a popup or may be handed to the desktop. Most tests are tables of an
 * address and its expected answer. Where the answer depends on the home address, home_url_from
 * turns the configured text into an optional that is passed along, and an empty one switches to
 * the rules for built-in pages. Each table streams its input into the expectation, so a failure
 * names its row.
 */
#include "navigation/hosts.hpp"

#include <gtest/gtest.h>

#include "fixture.hpp"

namespace zv::navigation {
namespace {

using testing::home;
using testing::parse;

TEST(HomeUrl, OnlyAnAbsoluteHttpsAddressCounts) {
    struct Case {
        const char* definition_url;
        std::optional<std::string> expected_host;
    } cases[] = {
        {"https://app.zorvane.com/", "app.zorvane.com"},
        {"HTTPS://App.Zorvane.COM/", "app.zorvane.com"},
        {"https://app.zorvane.com:8443/start", "app.zorvane.com"},
        {"index.html", std::nullopt},  // built-in front-end page
        {"/index.html", std::nullopt},
        {"", std::nullopt},
        {"http://app.zorvane.com/", std::nullopt},
        {"zorvane://localhost/index.html", std::nullopt},
        {"https://", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(home_host(home_url_from(c.definition_url)), c.expected_host) << c.definition_url;
    }
}

TEST(HomeAliases, DerivedFromAnAppPrefixWithADottedRest) {
    using V = std::vector<std::string>;
    struct Case {
        const char* home;
        V expected;
    } cases[] = {
        {"https://app.zorvane.com/", {"zorvane.com", "www.zorvane.com"}},
        {"https://app.zorvane.com:8443/x", {"zorvane.com", "www.zorvane.com"}},
        {"https://app.eu.zorvane.com/", {"eu.zorvane.com", "www.eu.zorvane.com"}},
        {"https://zorvane.com/", {}},
        {"https://apps.zorvane.com/", {}},
        {"https://crm.app.zorvane.com/", {}},
        {"https://app.localhost/", {}},  // rest without a dot
        {"https://app/", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(home_aliases(home_url_from(c.home)), c.expected) << c.home;
    EXPECT_EQ(home_aliases(std::nullopt), V{});
}

// With a home set, https passes for the home host, its two aliases and the sign-in, payment and
// database hosts. The zorvane: and asset: pages count as outside here, although they are inside
// when there is no home.
TEST(IsInternalUrl, WithTheShippedHome) {
    // The lookalike rows guard the label boundaries: app.zorvane.com.evil.example would pass a
    // plain prefix test and evilzorvane.com a plain suffix test. In the same way notwhop.com must
    // fail while a.b.whop.com passes.
    struct Case {
        const char* url;
        bool internal;
    } cases[] = {
        {"https://app.zorvane.com/deals/7?x=1#top", true},
        {"https://APP.ZORVANE.COM/", true},
        {"https://app.zorvane.com:8443/", true},  // the port is not part of the host
        {"https://user:pw@app.zorvane.com/", true},
        {"https://zorvane.com/pricing", true},
        {"https://www.zorvane.com/", true},
        {"https://docs.zorvane.com/", false},
        {"https://app.zorvane.com.evil.example/", false},
        {"https://evilzorvane.com/", false},
        {"http://app.zorvane.com/", false},
        {"http://accounts.google.com/", false},
        {"wss://app.zorvane.com/socket", false},
        {"ftp://app.zorvane.com/", false},
        {"about:blank", true},
        {"about:blank#x", true},
        {"about:srcdoc", true},
        {"blob:https://app.zorvane.com/1b4e28ba-2fa1-11d2-883f-0016d3cca427", true},
        {"data:text/html,<p>hi</p>", true},
        {"zorvane://localhost/index.html", false},
        {"asset://localhost/logo.png", false},
        {"https://accounts.google.com/o/oauth2/auth", true},
        {"https://accounts.youtube.com/", true},
        {"https://appleid.apple.com/auth/authorize", true},
        {"https://myproject.supabase.co/auth/v1/callback", true},
        {"https://supabase.co/", false},
        {"https://whop.com/checkout", true},
        {"https://sub.whop.com/", true},
        {"https://a.b.whop.com/", true},
        {"https://notwhop.com/", false},
        {"https://checkout.stripe.com/c/pay", true},
        {"https://hooks.stripe.com/redirect", true},
        {"https://dashboard.stripe.com/", false},
        {"https://stripe.com/", false},
        {"https://www.google.com/", false},
        {"https://www.gstatic.com/recaptcha.js", false},
        {"https://ssl.gstatic.com/", false},
        {"https://example.com/", false},
        {"mailto:sales@zorvane.com", false},
        {"tel:+15551234", false},
    };
    const HomeUrl h = home();
    for (const auto& c : cases) EXPECT_EQ(is_internal_url(parse(c.url), h), c.internal) << c.url;
}

TEST(IsInternalUrl, WithoutHomeOnlyBuiltInPagesAndInternalSchemes) {
    struct Case {
        const char* url;
        bool internal;
    } cases[] = {
        {"https://app.zorvane.com/", false},
        {"https://accounts.google.com/", false},
        {"https://whop.com/", false},
        {"zorvane://localhost/index.html", true},
        {"asset://localhost/logo.png", true},
        {"about:blank", true},
        {"data:,x", true},
        {"blob:zorvane://localhost/1234", true},
        {"http://localhost/", false},
        {"mailto:a@b.example", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_internal_url(parse(c.url), std::nullopt), c.internal) << c.url;
    }
}

// Aliases are derived in one direction only. A home of zorvane.com brings in neither its www form
// nor app.zorvane.com.
TEST(IsInternalUrl, HomeWithoutAppPrefixHasNoAliases) {
    const HomeUrl h = home_url_from("https://zorvane.com/");
    EXPECT_TRUE(is_internal_url(parse("https://zorvane.com/x"), h));
    EXPECT_FALSE(is_internal_url(parse("https://www.zorvane.com/"), h));
    EXPECT_FALSE(is_internal_url(parse("https://app.zorvane.com/"), h));
}

// This is narrower than is_internal_url: the aliases fail here, although they count as internal.
// The port is still ignored, so 444 passes.
TEST(IsHomeHost, ExactHttpsHostOnly) {
    struct Case {
        const char* url;
        bool home;
    } cases[] = {
        {"https://app.zorvane.com/auth/callback?code=1", true},
        {"https://app.zorvane.com:444/", true},
        {"http://app.zorvane.com/", false},
        {"https://www.zorvane.com/", false},
        {"https://zorvane.com/", false},
        {"wss://app.zorvane.com/", false},
        {"about:blank", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_home_host(parse(c.url), home()), c.home) << c.url;
    EXPECT_FALSE(is_home_host(parse("https://app.zorvane.com/"), std::nullopt));
}

TEST(HostPredicates, ListsAndSuffixes) {
    EXPECT_TRUE(is_sign_in_host("accounts.google.com"));
    EXPECT_TRUE(is_sign_in_host("appleid.apple.com"));
    EXPECT_FALSE(is_sign_in_host("google.com"));
    EXPECT_FALSE(is_sign_in_host("ACCOUNTS.GOOGLE.COM"));  // hosts arrive lower-cased
    EXPECT_TRUE(is_sign_in_asset_host("ssl.gstatic.com"));
    EXPECT_FALSE(is_sign_in_asset_host("gstatic.com"));

    // whop.com matches together with its subdomains, while the Stripe hosts match exactly, so
    // api.stripe.com is no payment host. The database suffix includes its leading dot, which keeps
    // notsupabase.co out.
    struct Case {
        const char* host;
        bool payment, database;
    } cases[] = {
        {"whop.com", true, false},
        {"x.whop.com", true, false},
        {"notwhop.com", false, false},
        {"whop.com.example", false, false},
        {"checkout.stripe.com", true, false},
        {"api.stripe.com", false, false},
        {"p.supabase.co", false, true},
        {"supabase.co", false, false},
        {".supabase.co", false, false},  // no project name before the suffix
        {"notsupabase.co", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_payment_host(c.host), c.payment) << c.host;
        EXPECT_EQ(is_database_service_host(c.host), c.database) << c.host;
    }
}

// The answer depends on the scheme alone and needs no home. It is not the opposite of
// is_internal_url: a tel: address is neither internal nor openable.
TEST(IsExternallyOpenable, HttpsAndMailtoOnly) {
    EXPECT_TRUE(is_externally_openable(parse("https://example.com/")));
    EXPECT_TRUE(is_externally_openable(parse("mailto:a@b.example")));
    for (const char* u : {"http://example.com/", "tel:+1555", "about:blank", "data:,x",
                          "ftp://example.com/", "zorvane://localhost/"}) {
        EXPECT_FALSE(is_externally_openable(parse(u))) << u;
    }
}

TEST(IsPopupAllowedUrl, SignInPagesTheirAssetsAndTheDatabaseService) {
    struct Case {
        const char* url;
        bool allowed;
    } cases[] = {
        {"about:blank", true},
        {"about:blank#x", false},
        {"about:blank?x", false},
        {"about:srcdoc", false},
        {"data:text/html,x", false},
        {"blob:https://accounts.google.com/1234", false},
        {"https://accounts.google.com/o/oauth2/v2/auth?client_id=1", true},
        {"https://accounts.youtube.com/accounts/SetSID", true},
        {"https://appleid.apple.com/auth/authorize", true},
        {"https://www.google.com/recaptcha/api2/anchor", true},
        {"https://www.gstatic.com/recaptcha/x.js", true},
        {"https://ssl.gstatic.com/accounts/ui/logo.png", true},
        {"https://myproject.supabase.co/auth/v1/authorize", true},
        {"https://supabase.co/", false},
        {"http://accounts.google.com/", false},
        {"https://app.zorvane.com/", false},
        {"https://zorvane.com/", false},
        {"https://www.zorvane.com/", false},
        {"https://whop.com/", false},
        {"https://checkout.stripe.com/", false},
        {"https://google.com/", false},
        {"https://example.com/", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_popup_allowed_url(parse(c.url)), c.allowed) << c.url;
}

// Whole vectors are compared, so a changed order fails as well: home, aliases, payment hosts, then
// the sign-in hosts that InsideHosts adds. The database service is matched by suffix and so has no
// entry of its own.
TEST(HostLists, OwnAndInsideHostsInOrder) {
    using V = std::vector<std::string>;
    EXPECT_EQ(OwnHosts(home()), (V{"app.zorvane.com", "zorvane.com", "www.zorvane.com", "whop.com",
                                   "checkout.stripe.com", "hooks.stripe.com"}));
    EXPECT_EQ(InsideHosts(home()),
              (V{"app.zorvane.com", "zorvane.com", "www.zorvane.com", "whop.com",
                 "checkout.stripe.com", "hooks.stripe.com", "accounts.google.com",
                 "accounts.youtube.com", "appleid.apple.com"}));
    // This home has no "app" label, so the alias places drop out and the payment hosts follow it
    // directly.
    EXPECT_EQ(OwnHosts(home_url_from("https://crm.example.org/")),
              (V{"crm.example.org", "whop.com", "checkout.stripe.com", "hooks.stripe.com"}));
}

// The .invalid top-level domain is reserved and never resolves, so the sentinel cannot collide
// with a real site.
TEST(PopupCloseUrl, IsTheSentinelHostUnderInvalid) {
    EXPECT_EQ(popup_close_url(), "https://zorvane-popup-close.invalid/");
    EXPECT_TRUE(std::string_view(PopupCloseHost).ends_with(".invalid"));
}

}  // namespace
}  // namespace zv::navigation
