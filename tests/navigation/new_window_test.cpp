// The main window's new-window requests and the sign-in popups they create.
#include "navigation/new_window.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "fixture.hpp"
#include "navigation/sign_in_popup.hpp"

namespace zv::navigation {
namespace {

using platform::NewWindowAnswer;
using platform::PermissionAnswer;
using platform::PermissionKind;
using platform::WindowRequestFeatures;
using testing::ShellWithMain;
using Kind = NewWindowAnswer::Kind;

// Works out the label of a popup that does not exist yet by reading the process-wide counter
// without changing it. Earlier tests in the same process have already moved the counter, so a
// label cannot be written out as a constant. If the counter stands at 4, offset 0 gives "signin-4"
// and offset 1 gives "signin-5", provided the call comes before the request that takes the number.
std::string next_popup_label(std::uint64_t offset = 0) {
    return "signin-" + std::to_string(SignInPopupCounter.load() + offset);
}

TEST(SignInPopup, AboutBlankOpensNumberedPopupsThatShareTheOpenerProfile) {
    ShellWithMain s;
    // Both labels are read before the first request. Read after it, offset 0 would already name
    // the second popup.
    const std::string first = next_popup_label(), second = next_popup_label(1);
    WindowRequestFeatures features;
    // A new object, so that the pointer comparison below shows this very environment reached the
    // popup and not an equal one.
    features.opener = std::make_shared<platform::OpenerEnvironment>();

    auto answer = s.shell.request_new_window("main", "about:blank", features);
    ASSERT_EQ(answer.kind, Kind::Create);
    // Fatal, because the next line dereferences the window.
    ASSERT_NE(answer.window, nullptr);
    EXPECT_EQ(answer.window->label(), first);
    auto* popup = s.shell.window(first);
    ASSERT_NE(popup, nullptr);
    EXPECT_EQ(popup->title(), "Sign in");
    // The definition holds the address the window was built with, and the popup's own url is where
    // it stands now. For a blank popup the two agree.
    EXPECT_EQ(popup->settings.definition.url, "about:blank");
    EXPECT_EQ(popup->url, "about:blank");
    EXPECT_EQ(popup->settings.definition.width, 520);
    EXPECT_EQ(popup->settings.definition.height, 680);
    EXPECT_FALSE(popup->settings.definition.x.has_value());  // the window system places it
    EXPECT_EQ(popup->settings.opener, features.opener);
    // The whole list is compared, so a missing close shim and an additional script would both fail
    // here.
    EXPECT_EQ(popup->settings.init_scripts, std::vector<std::string>{PopupCloseShim()});

    // The same address again, this time without features: a second window is made under the next
    // number, and the open one is not reused.
    auto again = s.shell.request_new_window("main", "about:blank");
    ASSERT_EQ(again.kind, Kind::Create);
    EXPECT_EQ(again.window->label(), second);
    EXPECT_NE(s.shell.window(first), nullptr);  // the first one is still open
    // A request answered with a popup has no second effect. The main window stays where it is and
    // the desktop gets nothing.
    EXPECT_TRUE(s.main->navigations.empty());
    EXPECT_TRUE(s.shell.opened_urls.empty());
}

TEST(SignInPopup, FirstPopupOfTheProcessIsNumberedZero) {
    // A fresh process, whatever other tests of this binary did before.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // In the threadsafe style the child starts the test binary anew and runs this test alone, so
    // the counter has its initial value. A plain fork would inherit the number the parent had
    // reached. The child reports through its exit code, which is 0 only if both windows exist and
    // carry the labels 0 and 1 in the order of the requests.
    EXPECT_EXIT(
        {
            ShellWithMain s;
            auto a = s.shell.request_new_window("main", "https://accounts.google.com/");
            auto b = s.shell.request_new_window("main", "about:blank");
            const bool ok = a.window && a.window->label() == "signin-0" && b.window &&
                            b.window->label() == "signin-1";
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(SignInPopup, ProviderPageKeepsRequestedPositionButNotItsSize) {
    ShellWithMain s;
    WindowRequestFeatures features;
    // Deliberately different from 520 by 680, so that a popup which took over the requested size
    // would be noticed.
    features.size = {{800.0, 600.0}};
    features.position = {{120.0, 240.0}};
    auto answer = s.shell.request_new_window(
        "main", "https://accounts.google.com/o/oauth2/v2/auth?client_id=1", features);
    ASSERT_EQ(answer.kind, Kind::Create);
    auto* popup = s.shell.window(answer.window->label());
    const auto& def = popup->settings.definition;
    EXPECT_EQ(def.width, 520);
    EXPECT_EQ(def.height, 680);
    // Comparing an optional with a number also fails when the optional is empty, so this checks
    // both that a position was set and its value.
    EXPECT_EQ(def.x, 120.0);
    EXPECT_EQ(def.y, 240.0);
    // The definition's doubles arrive as whole pixels one to one here: 520.0 becomes 520 and 120.0
    // becomes 120.
    EXPECT_EQ(popup->size, (platform::PhysicalSize{520, 680}));
    EXPECT_EQ(popup->position, (platform::PhysicalPosition{120, 240}));
    // The engine then loads the requested page, which the popup policy lets through.
    EXPECT_EQ(popup->url, "https://accounts.google.com/o/oauth2/v2/auth?client_id=1");
}

TEST(SignInPopup, EveryProviderHostGetsAPopup) {
    for (const char* url : {"https://accounts.google.com/signin", "https://accounts.youtube.com/",
                            "https://appleid.apple.com/auth/authorize?x=1"}) {
        // A new shell for each address, so that a popup left from the previous one cannot satisfy
        // the checks.
        ShellWithMain s;
        auto answer = s.shell.request_new_window("main", url);
        ASSERT_EQ(answer.kind, Kind::Create) << url;
        EXPECT_EQ(s.shell.window(answer.window->label())->url, url);
    }
}

TEST(SignInPopup, BuildFailureDeniesAndUsesUpTheNumber) {
    ShellWithMain s;
    // Offset 1, because the failed request below takes the current number. With the counter at 4,
    // the failure uses up 4 and the next popup is "signin-5". The label has to be read before that
    // failure.
    const std::string after = next_popup_label(1);
    s.shell.fail_create_window = true;
    // A window that cannot be built ends as a plain refusal to the engine, not as a Create answer
    // without a window.
    EXPECT_EQ(s.shell.request_new_window("main", "about:blank").kind, Kind::Deny);
    s.shell.fail_create_window = false;
    auto answer = s.shell.request_new_window("main", "about:blank");
    ASSERT_EQ(answer.kind, Kind::Create);
    EXPECT_EQ(answer.window->label(), after);
}

TEST(MainNewWindow, OtherRequestsNeverOpenAWindow) {
    // No row sets both columns: a request moves the main window, goes to the desktop or does
    // nothing. The two http rows for hosts that are accepted under https show that the scheme
    // counts as well as the host.
    struct Case {
        const char* url;
        const char* main_navigates_to;  // nullptr: the main window stays
        const char* opened;             // nullptr: nothing handed to the desktop
    } cases[] = {
        // The application's own hosts load in place.
        {"https://app.zorvane.com/deals/7#notes", "https://app.zorvane.com/deals/7#notes", nullptr},
        {"https://app.zorvane.com:8443/x", "https://app.zorvane.com:8443/x", nullptr},
        {"https://zorvane.com/pricing", "https://zorvane.com/pricing", nullptr},
        {"https://www.zorvane.com/", "https://www.zorvane.com/", nullptr},
        {"https://whop.com/checkout/1", "https://whop.com/checkout/1", nullptr},
        {"https://shop.whop.com/", "https://shop.whop.com/", nullptr},
        {"https://checkout.stripe.com/c/pay", "https://checkout.stripe.com/c/pay", nullptr},
        {"https://proj.supabase.co/auth", "https://proj.supabase.co/auth", nullptr},
        // Outside https and mail go to the desktop, fragment included.
        {"https://example.com/a?b=1#frag", nullptr, "https://example.com/a?b=1#frag"},
        {"https://www.gstatic.com/recaptcha.js", nullptr, "https://www.gstatic.com/recaptcha.js"},
        {"https://dashboard.stripe.com/", nullptr, "https://dashboard.stripe.com/"},
        {"mailto:sales@zorvane.com?subject=Hi%20there", nullptr,
         "mailto:sales@zorvane.com?subject=Hi%20there"},
        // Everything else is refused without a trace.
        {"http://example.com/", nullptr, nullptr},
        {"http://app.zorvane.com/", nullptr, nullptr},
        {"http://accounts.google.com/", nullptr, nullptr},
        {"about:blank#x", nullptr, nullptr},
        {"about:srcdoc", nullptr, nullptr},
        {"data:text/html,hi", nullptr, nullptr},
        {"blob:https://app.zorvane.com/1234", nullptr, nullptr},
        {"tel:+15551234", nullptr, nullptr},
        {"ftp://example.com/", nullptr, nullptr},
    };
    for (const auto& c : cases) {
        ShellWithMain s;
        // Counted after the fixture is built, so that windows it made itself do not matter.
        const auto created_before = s.shell.created_labels.size();
        // Deny is expected even where the address is put to use. It only tells the engine to make
        // no window, and the effect shows in the navigations or the opened addresses below.
        EXPECT_EQ(s.shell.request_new_window("main", c.url).kind, Kind::Deny) << c.url;
        EXPECT_EQ(s.shell.created_labels.size(), created_before) << c.url;
        using V = std::vector<std::string>;
        // Comparing whole lists checks three things at once: that it happened, that it happened
        // once, and that the address arrived unchanged, with its port, query and fragment.
        EXPECT_EQ(s.main->navigations, c.main_navigates_to ? V{c.main_navigates_to} : V{}) << c.url;
        EXPECT_EQ(s.shell.opened_urls, c.opened ? V{c.opened} : V{}) << c.url;
    }
}

TEST(MainNewWindow, DestinationIsWhereTheRequestGoes) {
    // The link menu names its item by this answer, so it must agree with the
    // callback: a popup was made, the main window moved, or the desktop got it.
    using D = NewWindowDestination;
    // Each destination appears at least twice, and the rows feed both the function that only names
    // the destination and the callback that acts on it. If one of them changes without the other,
    // this test fails.
    const std::pair<const char*, D> cases[] = {
        {"https://accounts.google.com/o/oauth2", D::SignInPopup},
        {"about:blank", D::SignInPopup},
        {"https://app.zorvane.com/deals/", D::MainWindow},
        {"https://checkout.stripe.com/c/pay", D::MainWindow},
        {"https://example.com/", D::Desktop},
        {"mailto:a@example.com", D::Desktop},
        {"https://www.gstatic.com/x.js", D::Desktop},
        {"http://example.com/", D::Nowhere},
        {"tel:+15551234", D::Nowhere},
        {"about:blank#x", D::Nowhere},
    };
    for (const auto& [text, destination] : cases) {
        // Asked with just the parsed address and the home address. No shell is involved, so
        // nothing can be opened or moved by the question.
        EXPECT_EQ(new_window_destination(testing::parse(text), testing::home()), destination)
            << text;
        ShellWithMain s;
        const auto created_before = s.shell.created_labels.size();
        (void)s.shell.request_new_window("main", text);
        // The three effects are compared in both directions. For Desktop, only the third may be
        // true; for Nowhere, all three must be false.
        EXPECT_EQ(s.shell.created_labels.size() > created_before, destination == D::SignInPopup)
            << text;
        EXPECT_EQ(!s.main->navigations.empty(), destination == D::MainWindow) << text;
        EXPECT_EQ(!s.shell.opened_urls.empty(), destination == D::Desktop) << text;
    }
}

TEST(MainNewWindow, FailuresStillDeny) {
    ShellWithMain s;
    // Stays set for the rest of the test. It does not touch the second request, which goes to the
    // main window and not to the desktop.
    s.shell.fail_open_url = true;
    EXPECT_EQ(s.shell.request_new_window("main", "https://example.com/").kind, Kind::Deny);
    s.main->fail_navigate = true;
    EXPECT_EQ(s.shell.request_new_window("main", "https://app.zorvane.com/x").kind, Kind::Deny);
    // The failed navigation leaves the main window on the address it had, not on the one
    // requested.
    EXPECT_EQ(s.main->url, "https://app.zorvane.com/");

    // No main window at all (the callback outliving it): nothing to navigate.
    platform::memory::MemoryShell bare;
    // Built by hand over a shell that holds no window, with empty features. The address is one the
    // main window would normally load, so the callback reaches the point where it needs that
    // window and must still answer Deny.
    auto callback = make_main_new_window_callback(bare, testing::home());
    EXPECT_EQ(callback(testing::parse("https://app.zorvane.com/x"), {}).kind, Kind::Deny);
}

// A shell with the main window and one popup showing a provider's page.
struct WithPopup : ShellWithMain {
    // Used only while the popup is open. Once a test has closed it, the label is looked up in the
    // shell instead.
    platform::memory::MemoryWindow* popup = nullptr;
    std::string label;
    // The kind is checked with EXPECT because googletest's fatal assertions return from the
    // function, which does not work in a constructor.
    WithPopup() {
        auto answer = shell.request_new_window("main", "https://accounts.google.com/signin");
        EXPECT_EQ(answer.kind, Kind::Create);
        label = answer.window->label();
        popup = shell.window(label);
    }
};

TEST(PopupNavigation, HomeHostRedirectClosesThePopupThenMovesTheMainWindow) {
    // The second target has another port and a fragment: the home host is recognised without
    // regard to the port.
    for (const char* target : {"https://app.zorvane.com/auth/callback?code=abc&state=1",
                               "https://app.zorvane.com:8443/auth/callback#t"}) {
        WithPopup s;
        // False means the popup itself does not load the page. The closing and the move are only
        // posted, and wait for run_posted below.
        EXPECT_FALSE(s.popup->try_navigate(target));
        // Nothing happens inside the engine's callback.
        EXPECT_NE(s.shell.find_window(s.label), nullptr);
        EXPECT_EQ(s.popup->url, "https://accounts.google.com/signin");
        EXPECT_TRUE(s.main->navigations.empty());

        // Runs the posted work, as the event loop would once the engine's callback has returned.
        // From here on the popup may be gone, so only its label is used.
        s.shell.run_posted();
        EXPECT_EQ(s.shell.find_window(s.label), nullptr) << target;
        // The main window receives the full address, because the sign-in code is in its query.
        // Dropping "?code=abc&state=1" would lose the sign-in.
        EXPECT_EQ(s.main->navigations, std::vector<std::string>{target});
        EXPECT_EQ(s.main->url, target);
        EXPECT_TRUE(s.shell.opened_urls.empty());
    }
}

TEST(PopupNavigation, SentinelClosesWithoutMovingTheMainWindow) {
    // The second address differs from the first in form but has the sentinel's host. The scheme,
    // path and query do not decide, so http with any path closes the popup too.
    for (const std::string& target :
         {popup_close_url(), std::string("http://zorvane-popup-close.invalid/any?thing")}) {
        WithPopup s;
        EXPECT_FALSE(s.popup->try_navigate(target));
        s.shell.run_posted();
        EXPECT_EQ(s.shell.find_window(s.label), nullptr) << target;
        // This is what sets the sentinel apart from a redirect to the home host: both are refused
        // and close the popup, but here the main window is left alone.
        EXPECT_TRUE(s.main->navigations.empty());
        EXPECT_EQ(s.main->url, "https://app.zorvane.com/");
    }
}

TEST(PopupNavigation, OnlySignInPagesLoad) {
    struct Case {
        const char* url;
        bool allowed;
    } cases[] = {
        {"https://accounts.google.com/o/oauth2/v2/auth", true},
        {"https://accounts.youtube.com/accounts/SetSID", true},
        {"https://appleid.apple.com/auth/authorize", true},
        {"https://www.google.com/recaptcha/api2/anchor", true},
        {"https://ssl.gstatic.com/x.png", true},
        {"https://proj.supabase.co/auth/v1/callback", true},
        {"about:blank", true},
        // Refused and nothing else happens: the popup stays where it is.
        {"https://www.zorvane.com/auth/callback", false},
        {"https://zorvane.com/", false},
        {"http://app.zorvane.com/auth/callback", false},
        {"https://whop.com/", false},
        {"https://checkout.stripe.com/", false},
        {"https://example.com/", false},
        {"about:blank#x", false},
        {"mailto:a@b.example", false},
    };
    for (const auto& c : cases) {
        WithPopup s;
        EXPECT_EQ(s.popup->try_navigate(c.url), c.allowed) << c.url;
        // Zero tasks run means none was posted. That separates a plain refusal from the home host
        // and the sentinel, which are refused too but leave work behind.
        EXPECT_EQ(s.shell.run_posted(), 0) << c.url;
        EXPECT_NE(s.shell.find_window(s.label), nullptr) << c.url;
        EXPECT_EQ(s.popup->url, c.allowed ? c.url : "https://accounts.google.com/signin");
        EXPECT_TRUE(s.main->navigations.empty()) << c.url;
        EXPECT_TRUE(s.shell.opened_urls.empty()) << c.url;
    }
}

// The verdict a shell asks for before it knows whether a navigation is the top
// document's: the policy's own answer, and nothing happens.
TEST(PopupNavigation, VerdictWithoutEffectsIsThePolicysAnswer) {
    for (const char* url : {"https://accounts.google.com/o/oauth2/v2/auth", "about:blank",
                            "about:blank#x", "https://app.zorvane.com/auth/callback?code=abc",
                            "https://www.zorvane.com/", "https://zorvane-popup-close.invalid/",
                            "https://example.com/", "data:text/html,x", "mailto:a@b.example"}) {
        WithPopup s;
        ASSERT_TRUE(s.popup->settings.may_navigate);
        // Asked before try_navigate, which for the home host and the sentinel posts work. In the
        // other order, the checks for no effect would see what the real navigation did.
        const bool verdict = s.popup->settings.may_navigate(testing::parse(url));
        EXPECT_EQ(s.shell.run_posted(), 0) << url;
        EXPECT_NE(s.shell.find_window(s.label), nullptr) << url;
        EXPECT_TRUE(s.main->navigations.empty()) << url;
        EXPECT_TRUE(s.shell.opened_urls.empty()) << url;
        // The real navigation has to give the same answer, whatever else it sets off. For the home
        // host both are false, and only this call may lead to the popup closing.
        EXPECT_EQ(verdict, s.popup->try_navigate(url)) << url;
    }
}

TEST(PopupNavigation, PopupMayNotOpenWindowsOrUseDevices) {
    WithPopup s;
    const auto created = s.shell.created_labels.size();
    // From the main window these four would give a popup, another popup, a handover to the desktop
    // and a navigation in place. Coming from a popup, all of them are denied without any of those
    // effects.
    for (const char* url : {"https://accounts.google.com/", "about:blank", "https://example.com/",
                            "https://app.zorvane.com/"}) {
        EXPECT_EQ(s.shell.request_new_window(s.label, url).kind, Kind::Deny) << url;
    }
    EXPECT_EQ(s.shell.created_labels.size(), created);
    EXPECT_TRUE(s.shell.opened_urls.empty());
    EXPECT_TRUE(s.main->navigations.empty());
    // Unknown is in the list so that a kind the code has no name for is refused as well.
    for (auto kind :
         {PermissionKind::Camera, PermissionKind::Microphone, PermissionKind::ClipboardRead,
          PermissionKind::Geolocation, PermissionKind::Unknown}) {
        EXPECT_EQ(s.shell.request_permission(s.label, kind), PermissionAnswer::Deny);
    }
}

// A provider's form_post answer posts the code to the application from the
// popup: that submission goes ahead in the popup as it is (the application
// receives it once, with its body); nothing happens yet.
TEST(PopupSubmission, OnlyOnesToTheHomeHostGoAheadAsTheyAre) {
    struct Case {
        const char* url;
        bool carried;
    } cases[] = {
        {"https://app.zorvane.com/callback", true},
        {"https://app.zorvane.com:8443/auth/callback?x=1", true},
        {"https://www.zorvane.com/callback", false},
        {"https://zorvane.com/callback", false},
        {"http://app.zorvane.com/callback", false},
        {"https://accounts.google.com/signin/challenge", false},
        {"https://zorvane-popup-close.invalid/", false},
        {"https://example.com/collect", false},
    };
    for (const auto& c : cases) {
        WithPopup s;
        ASSERT_TRUE(s.popup->settings.on_submission);
        // The callback is called directly, as the engine side would. The port is ignored again,
        // but http to the same host is not carried, and neither is the sentinel, although
        // navigating to it closes the popup.
        EXPECT_EQ(s.popup->settings.on_submission(testing::parse(c.url)), c.carried) << c.url;
        // Even a carried submission posts nothing. The popup has to stay open until the
        // application has answered it.
        EXPECT_EQ(s.shell.run_posted(), 0) << c.url;
        EXPECT_NE(s.shell.find_window(s.label), nullptr) << c.url;
        EXPECT_TRUE(s.main->navigations.empty()) << c.url;
        EXPECT_TRUE(s.shell.opened_urls.empty()) << c.url;
    }
    // The main window carries none of its own: its navigations decide as before.
    ShellWithMain m;
    EXPECT_FALSE(m.main->settings.on_submission);
}

// The application's final answer to the carried submission (it has exchanged
// the code and set its cookies): the popup closes, then the main window loads
// the home address. A redirect answer is a navigation (the tests above).
TEST(PopupSubmission, TheApplicationsAnswerClosesThePopupAndSignsInTheMainWindow) {
    {
        WithPopup s;
        ASSERT_TRUE(s.popup->settings.on_submission_answer);
        // True means the answer has been taken as the end of the sign-in. As with navigations, the
        // work itself is posted and runs later.
        EXPECT_TRUE(s.popup->settings.on_submission_answer(
            testing::parse("https://app.zorvane.com/callback")));
        EXPECT_NE(s.shell.find_window(s.label), nullptr);  // not inside the engine's callback
        EXPECT_TRUE(s.main->navigations.empty());
        s.shell.run_posted();
        EXPECT_EQ(s.shell.find_window(s.label), nullptr);
        // The main window gets the home address and not the callback's. The submission has already
        // been received there with its body, and loading that address again would come without it.
        EXPECT_EQ(s.main->navigations, std::vector<std::string>{"https://app.zorvane.com/"});
        EXPECT_TRUE(s.shell.opened_urls.empty());
    }
    for (const char* other : {"https://accounts.google.com/signin/challenge",
                              "https://www.zorvane.com/callback", "https://example.com/"}) {
        WithPopup s;  // another host's answer is shown in the popup as usual
        EXPECT_FALSE(s.popup->settings.on_submission_answer(testing::parse(other))) << other;
        // Another host's answer posts nothing, so a provider can show further steps, such as a
        // challenge page, in the same popup.
        EXPECT_EQ(s.shell.run_posted(), 0) << other;
        EXPECT_NE(s.shell.find_window(s.label), nullptr) << other;
        EXPECT_TRUE(s.main->navigations.empty()) << other;
    }
}

TEST(CloseAndReturn, MainIsNavigatedEvenWhenThePopupIsGoneOrWillNotClose) {
    {
        WithPopup s;  // the user closed the popup before the task ran
        EXPECT_FALSE(s.popup->try_navigate("https://app.zorvane.com/cb"));
        // Closes the popup between posting and running. The task must cope with a popup that is no
        // longer there and go on to the main window.
        s.shell.user_close(s.label);
        s.shell.run_posted();
        EXPECT_EQ(s.main->navigations, std::vector<std::string>{"https://app.zorvane.com/cb"});
    }
    {
        WithPopup s;
        // A failed close must not stop the second step, or the user would have signed in without
        // the main window ever learning of it.
        s.popup->fail_close = true;
        EXPECT_FALSE(s.popup->try_navigate("https://app.zorvane.com/cb"));
        s.shell.run_posted();
        EXPECT_EQ(s.main->navigations, std::vector<std::string>{"https://app.zorvane.com/cb"});
    }
    {
        WithPopup s;  // the main window is gone: the popup still closes
        // The reverse case: the step for the main window has no target, which must not keep the
        // popup open.
        s.shell.user_close("main");
        EXPECT_FALSE(s.popup->try_navigate("https://app.zorvane.com/cb"));
        s.shell.run_posted();
        EXPECT_EQ(s.shell.find_window(s.label), nullptr);
    }
    {
        WithPopup s;  // posting fails: the navigation is still refused
        s.shell.fail_post = true;
        EXPECT_FALSE(s.popup->try_navigate("https://app.zorvane.com/cb"));
        // Posting works again before the queue is run, so the zero below shows that nothing was
        // queued and not that the queue was still failing.
        s.shell.fail_post = false;
        EXPECT_EQ(s.shell.run_posted(), 0);
        EXPECT_NE(s.shell.find_window(s.label), nullptr);
        EXPECT_TRUE(s.main->navigations.empty());
    }
}

}  // namespace
}  // namespace zv::navigation
