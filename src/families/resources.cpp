/*
 * Gives pages one command, which closes a resource by its number under the calling web view's
 * label and answers with an error when nothing was closed.
 */
#include "bridge/args.hpp"
#include "families/families.hpp"

namespace zv::families {

bridge::Family resources_family(const FamilyContext&) {
    bridge::Family f;
    f["close"] = [](bridge::CommandContext ctx, bridge::Payload args, bridge::Reply reply) {
        auto rid = bridge::u32_arg(args, ctx, "rid");
        if (!rid) return reply(std::unexpected(rid.error()));
        if (!ctx.bridge.resources().close(ctx.webview_label, *rid))
            return reply.error("resource id " + std::to_string(*rid) + " not found");
        reply.ok(bridge::Answer::null());
    };
    return f;
}

}  // namespace zv::families
