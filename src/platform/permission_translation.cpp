#include "platform/permission_translation.hpp"

namespace zv::platform {

std::vector<PermissionKind> permission_kinds(const PermissionRequestTraits& t) {
    if (t.user_media) {
        std::vector<PermissionKind> kinds;
        if (t.video) kinds.push_back(PermissionKind::Camera);
        if (t.audio) kinds.push_back(PermissionKind::Microphone);
        // Screen capture has no kind of its own: video with display gives Camera and Unknown. A
        // request with no flag set also becomes Unknown, so the list is not empty.
        if (t.display || kinds.empty()) kinds.push_back(PermissionKind::Unknown);
        return kinds;
    }
    // The first matching trait wins. Pointer lock, media keys and website data have no branch and
    // end as Unknown.
    if (t.geolocation) return {PermissionKind::Geolocation};
    if (t.notification) return {PermissionKind::Notifications};
    if (t.clipboard) return {PermissionKind::ClipboardRead};
    if (t.device_info) return {PermissionKind::OtherSensors};
    return {PermissionKind::Unknown};
}

PermissionAnswer combine_answers(const std::vector<PermissionAnswer>& answers) {
    bool ask = false;
    for (auto a : answers) {
        // Deny wins wherever it stands: Default followed by Deny is Deny.
        if (a == PermissionAnswer::Deny) return PermissionAnswer::Deny;
        if (a == PermissionAnswer::Default) ask = true;
    }
    // Without this check an empty list would come out as Allow, since `ask` is still false.
    if (answers.empty()) return PermissionAnswer::Deny;
    return ask ? PermissionAnswer::Default : PermissionAnswer::Allow;
}

namespace {
const char* describe(PermissionKind k) {
    switch (k) {
        case PermissionKind::Microphone:
            return "your microphone";
        case PermissionKind::Camera:
            return "your camera";
        case PermissionKind::Geolocation:
            return "your location";
        case PermissionKind::Notifications:
            return "notifications";
        case PermissionKind::OtherSensors:
            return "your devices";
        case PermissionKind::ClipboardRead:
            return "your clipboard";
        case PermissionKind::MultipleAutomaticDownloads:
            return "multiple downloads";
        case PermissionKind::FileReadWrite:
            return "your files";
        case PermissionKind::Autoplay:
            return "autoplay";
        case PermissionKind::LocalFonts:
            return "your fonts";
        case PermissionKind::MidiSystemExclusive:
            return "your MIDI devices";
        case PermissionKind::WindowManagement:
            return "your windows";
        case PermissionKind::Unknown:
            break;
    }
    return "a protected feature";
}
}  // namespace

std::string permission_prompt_text(const std::string& host,
                                   const std::vector<PermissionKind>& kinds) {
    std::string text = (host.empty() ? std::string("This page") : host) + " wants to use ";
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        // Three kinds read "a, b and c": index 1 adds a comma, index 2 is the last and adds "and".
        if (i > 0) text += (i + 1 == kinds.size()) ? " and " : ", ";
        text += describe(kinds[i]);
    }
    if (kinds.empty()) text += describe(PermissionKind::Unknown);
    return text;
}

std::string permission_prompt_text(const std::string& host, const PermissionRequestTraits& traits) {
    if (traits.user_media && traits.display)
        return (host.empty() ? std::string("This page") : host) + " wants to share your screen";
    return permission_prompt_text(host, permission_kinds(traits));
}

}  // namespace zv::platform
