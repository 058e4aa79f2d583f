// Prints the page scripts the shell installs in every document, in their
// order, followed by the metadata handover the shell evaluates once the
// document exists, for bridge_floor's message-scripts mode: the floor's page
// then runs exactly the shell's side of the bridge. The message handler is
// named "floor" and the invoke key is a fixed text (the floor checks none).
#include <cstdio>

#include "bridge/permissions.hpp"
#include "bridge/scripts.hpp"

int main() {
    zv::bridge::ScriptValues values;
    values.message_handler = "floor";
    values.invoke_key = "floor-invoke-key-000";
    values.channel_fetch_key = std::string(zv::bridge::kChannelDataFetch);
    for (const auto& script : zv::bridge::page_scripts(values)) std::printf("%s\n", script.c_str());
    std::printf("%s\n", zv::bridge::metadata_script("main", "main", "floor").c_str());
    return 0;
}
