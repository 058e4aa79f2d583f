#pragma once
// Names that keep one running shell per profile: the application id claimed on
// the session bus and the lock file used without a bus.
#include <filesystem>
#include <string>
#include <string_view>

namespace zv::platform {

struct ProfileFolders {
    std::filesystem::path config, data;                  // the shell's folders in use
    std::filesystem::path default_config, default_data;  // where they are by default
};

// `identifier` itself for the default profile (what a desktop expects to find
// on the bus); otherwise the identifier followed by an element derived from
// both folders, so shells on different profiles never meet.
std::string instance_application_id(std::string_view identifier, const ProfileFolders& folders);

// The lock file's name in the runtime folder: the application id plus ".lock".
std::string instance_lock_name(std::string_view application_id);

}  // namespace zv::platform
