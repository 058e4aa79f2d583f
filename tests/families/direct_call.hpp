/*
 * Looks a command up in a family's map, runs its handler on the spot with a context built by hand
 * and returns what the reply callback stored. The helper parses no request and asks no permission
 * table, so a test sees the handler's own behaviour.
 */
#pragma once
// Calls a family's handlers as the bridge would for a local page of a web view
// of the in-memory shell, and hands back the answer.
#include <optional>
#include <string>

#include "bridge/bridge.hpp"
#include "bridge/families.hpp"
#include "families/families.hpp"
#include "platform/memory/memory_shell.hpp"

namespace zv::families::testing {

class DirectCall {
  public:
    DirectCall() {
        bridge::BridgeOptions options;
        options.app = {"Zorvane", "1.0.3", "com.zorvane.desktop", "1.0.3"};
        bridge_.emplace(shell, std::move(options));
    }

    FamilyContext context() { return {*bridge_, shell, "com.zorvane.desktop"}; }
    bridge::Bridge& bridge() { return *bridge_; }

    // The answer of `command` with JSON `args` (or raw `payload`), from `webview`.
    Result<bridge::Answer> call(const bridge::Family& family, const std::string& command,
                                bridge::Payload payload, const std::string& webview = "main") {
        // Filled by the reply callback, which holds a reference to this local: a handler must
        // answer before it returns, as one that replied later would write to a variable that is
        // gone.
        std::optional<Result<bridge::Answer>> out;
        bridge::CommandContext ctx{shell,
                                   *bridge_,
                                   webview,
                                   webview,
                                   {bridge::CallOrigin::Kind::Local, "zorvane://localhost"},
                                   "plugin:test|" + command,
                                   command,
                                   {},
                                   {}};
        const auto handler = family.find(command);
        if (handler == family.end()) return fail("no such command " + command);
        handler->second(std::move(ctx), std::move(payload),
                        bridge::Reply([&out](Result<bridge::Answer> a) { out = std::move(a); }));
        if (!out) return fail("no answer");
        return std::move(*out);
    }
    Result<bridge::Answer> call(const bridge::Family& family, const std::string& command,
                                const nlohmann::json& args, const std::string& webview = "main") {
        // JSON arguments travel with no raw payload beside them.
        return call(family, command, bridge::Payload{args, std::nullopt}, webview);
    }

    // Declared before the bridge, which is built on it, so that it is also destroyed after it.
    platform::memory::MemoryShell shell;

  private:
    std::optional<bridge::Bridge> bridge_;
};

}  // namespace zv::families::testing
