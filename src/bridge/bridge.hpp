#pragma once
// The page bridge: the scripts every page receives, both transports, the
// invoke-key and permission checks, and dispatch to the command families.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "bridge/commands.hpp"
#include "bridge/permissions.hpp"
#include "bridge/resources.hpp"
#include "platform/shell.hpp"

namespace zv::bridge {

// What the app family reports about the program.
struct AppInfo {
    std::string name;
    std::string version;
    std::string identifier;
    std::string shell_version;  // the window shell's own version
};

struct BridgeOptions {
    AppInfo app;
    AppCommandHandler app_commands;  // bare names; absent = none
    PermissionTable permissions = built_in_permissions();
};

class Bridge {
  public:
    // Makes the process's invoke key and registers the built-in families
    // (app, event, opener, window, and the channel-data fetch). Pages learn of
    // the desktop's theme changes through it from then on.
    Bridge(platform::Shell& shell, BridgeOptions options);
    ~Bridge();
    Bridge(const Bridge&) = delete;
    Bridge& operator=(const Bridge&) = delete;

    // Adds a command family, e.g. register_family("http", {{"fetch", f}, ...}).
    // Call before the first window is created; a later family of the same name
    // replaces the earlier one.
    void register_family(std::string name, std::map<std::string, CommandHandler> commands);

    // Called with a web view's label when it starts a new top-level document:
    // whatever a family kept for the old document ends there. Before the first window.
    void on_new_document(std::function<void(const std::string& webview_label)> listener);

    // Called with a web view's label once it is gone (its window destroyed):
    // its listeners, stored data and resources are dropped, and the listeners
    // of on_new_document run as for a new document.
    void view_closed(const std::string& webview_label);

    // What the pages of each web view made and hold by id. Main thread.
    ResourceTable& resources();

    // Sends an event to the web views of the window labelled `target_label`
    // that listen for it (and to listeners that asked for that label by name).
    // Any thread. `payload_json` is JSON text; an invalid name is dropped.
    void emit_to(std::string_view target_label, std::string_view event_name,
                 std::string payload_json);
    // Sends an event to every listener of the name. Any thread.
    void emit(std::string_view event_name, std::string payload_json);

    // Sends an event of the program's own to the channels pages registered
    // for it through the app family. Any thread; an invalid name is dropped.
    void emit_app_event(std::string_view event_name, std::string payload_json);

    // Reads a channel argument ("__CHANNEL__:<id>") of a call.
    Result<Channel> channel(const CommandContext& context, std::string_view key,
                            const nlohmann::json& value);

    // The value handed to Shell::set_page_bridge (holds a reference to this Bridge,
    // which must outlive the shell's use of it).
    platform::PageBridge page_bridge();

    // The process's invoke key (20 Z85 characters). Never logged.
    const std::string& invoke_key() const;

    struct Core;

  private:
    std::shared_ptr<Core> core_;
};

}  // namespace zv::bridge
