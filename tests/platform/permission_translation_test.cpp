// WebKit permission requests as the shell's permission kinds, and how the
// answers for one request combine.
#include "platform/permission_translation.hpp"

#include <gtest/gtest.h>

namespace zv::platform {
namespace {

using K = PermissionKind;
using A = PermissionAnswer;

TEST(PermissionTranslation, KindsOfARequest) {
    struct Case {
        const char* name;
        PermissionRequestTraits traits;
        // Vectors compare in order, so the camera must come before the microphone when a request
        // has both, although the helper below takes audio first.
        std::vector<K> kinds;
    };
    // user_media is set in each of these requests; the other flags tell which device is meant.
    // display defaults to false, so only the screen capture row has to pass it.
    auto media = [](bool audio, bool video, bool display = false) {
        PermissionRequestTraits t;
        t.user_media = true;
        t.audio = audio;
        t.video = video;
        t.display = display;
        return t;
    };
    // Takes a pointer to a member, so one helper can switch on whichever flag a row names and
    // leave the others at their defaults.
    auto only = [](bool PermissionRequestTraits::*flag) {
        PermissionRequestTraits t;
        t.*flag = true;
        return t;
    };
    // A request that fits no kind still gives one entry, Unknown, and not an empty list. With no
    // flag set at all the result is {Unknown} too.
    const Case cases[] = {
        {"microphone", media(true, false), {K::Microphone}},
        {"camera", media(false, true), {K::Camera}},
        {"camera and microphone", media(true, true), {K::Camera, K::Microphone}},
        {"screen capture", media(false, false, true), {K::Unknown}},
        {"geolocation", only(&PermissionRequestTraits::geolocation), {K::Geolocation}},
        {"notifications", only(&PermissionRequestTraits::notification), {K::Notifications}},
        {"clipboard", only(&PermissionRequestTraits::clipboard), {K::ClipboardRead}},
        {"device info", only(&PermissionRequestTraits::device_info), {K::OtherSensors}},
        {"pointer lock", only(&PermissionRequestTraits::pointer_lock), {K::Unknown}},
        {"media keys", only(&PermissionRequestTraits::media_key_system), {K::Unknown}},
        {"storage access", only(&PermissionRequestTraits::website_data_access), {K::Unknown}},
        {"unnamed", PermissionRequestTraits{}, {K::Unknown}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(permission_kinds(c.traits), c.kinds);
    }
}

// The strictest answer wins: Deny over Default, Default over Allow. Allow comes out only when each
// answer is Allow.
TEST(PermissionTranslation, AnswersCombine) {
    EXPECT_EQ(combine_answers({A::Allow, A::Allow}), A::Allow);
    EXPECT_EQ(combine_answers({A::Allow, A::Default}), A::Default);  // the user decides
    EXPECT_EQ(combine_answers({A::Default, A::Deny}), A::Deny);
    // No answers at all is a refusal. A plain "nobody objected" loop would allow it, so the empty
    // list needs its own case.
    EXPECT_EQ(combine_answers({}), A::Deny);
}

TEST(PermissionTranslation, PromptText) {
    EXPECT_EQ(permission_prompt_text("app.zorvane.com", {K::Geolocation}),
              "app.zorvane.com wants to use your location");
    // The kinds are named in the order given, joined by "and".
    EXPECT_EQ(permission_prompt_text("app.zorvane.com", {K::Camera, K::Microphone}),
              "app.zorvane.com wants to use your camera and your microphone");
    // With no host to name, the sentence starts with "This page".
    EXPECT_EQ(permission_prompt_text("", {K::Notifications}),
              "This page wants to use notifications");
}

// This form takes the traits themselves, because permission_kinds turns a screen capture into
// Unknown and the kinds alone could not say what is shared.
TEST(PermissionPrompt, AScreenCaptureSaysSo) {
    PermissionRequestTraits screen{.user_media = true, .display = true};
    EXPECT_EQ(permission_prompt_text("app.zorvane.com", screen),
              "app.zorvane.com wants to share your screen");
    // Sound captured along with the screen leaves the sentence as it was; the microphone is not
    // mentioned.
    screen.audio = true;
    EXPECT_EQ(permission_prompt_text("", screen), "This page wants to share your screen");
    // Without display, the same call names the device as the kinds do.
    const PermissionRequestTraits microphone{.user_media = true, .audio = true};
    EXPECT_EQ(permission_prompt_text("app.zorvane.com", microphone),
              "app.zorvane.com wants to use your microphone");
}

}  // namespace
}  // namespace zv::platform
