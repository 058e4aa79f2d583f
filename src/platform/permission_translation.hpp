#pragma once
// Translation between WebKitGTK's permission requests and the shell's
// permission kinds, kept free of GTK types so it can be tested headless.
#include <string>
#include <vector>

#include "platform/shell.hpp"

namespace zv::platform {

// What a WebKit permission request is, as read off its GObject type.
struct PermissionRequestTraits {
    bool user_media = false;
    bool audio = false;    // with user_media
    bool video = false;    // with user_media
    bool display = false;  // with user_media: screen capture
    bool geolocation = false;
    bool notification = false;
    bool clipboard = false;
    bool pointer_lock = false;
    bool device_info = false;
    bool media_key_system = false;
    bool website_data_access = false;
};

// The kinds one request asks for. A camera-and-microphone request asks for both;
// it is granted only when every kind is granted.
std::vector<PermissionKind> permission_kinds(const PermissionRequestTraits& traits);

// Combines the answers for each kind of one request: any Deny denies, any
// Default asks the user, otherwise Allow.
PermissionAnswer combine_answers(const std::vector<PermissionAnswer>& answers);

// The question a prompt asks, e.g. "app.zorvane.com wants to use your location".
std::string permission_prompt_text(const std::string& host,
                                   const std::vector<PermissionKind>& kinds);
// The question for one request as the engine reports it: a request to
// capture the screen says so (the desktop's own screen picker follows).
std::string permission_prompt_text(const std::string& host, const PermissionRequestTraits& traits);

}  // namespace zv::platform
