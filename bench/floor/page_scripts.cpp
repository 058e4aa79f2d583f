// Prints the scripts the shell installs in every top-level document, for
// bridge_floor's message-scripts and scheme-scripts modes: the floor's page
// then runs exactly the shell's side of the bridge.
//
//   page_scripts           the page world's scripts, in their order, followed
//                          by the metadata handover the shell evaluates once
//                          the document exists
//   page_scripts carrier   the carrier's scripts, which the shell installs in
//                          a script world of their own (the only world its
//                          message handler is registered in)
//
// The message handler is named "floor" and the invoke key is a fixed text
// (the floor checks none).
#include <cstdio>
#include <cstring>

#include "bridge/permissions.hpp"
#include "bridge/scripts.hpp"

int main(int argc, char** argv) {
    const bool carrier = argc == 2 && std::strcmp(argv[1], "carrier") == 0;
    if (argc > 2 || (argc == 2 && !carrier)) {
        std::fprintf(stderr, "usage: page_scripts [carrier]\n");
        return 2;
    }
    zv::bridge::ScriptValues values;
    values.message_handler = "floor";
    values.invoke_key = "floor-invoke-key-000";
    values.channel_fetch_key = std::string(zv::bridge::kChannelDataFetch);
    if (carrier) {
        for (const auto& script : zv::bridge::carrier_scripts(values))
            std::printf("%s\n", script.c_str());
        return 0;
    }
    for (const auto& script : zv::bridge::page_scripts(values)) std::printf("%s\n", script.c_str());
    std::printf("%s\n", zv::bridge::metadata_script("main", "main", "floor").c_str());
    return 0;
}
