// Images for local pages: made from RGBA values, decoded from PNG, JPEG or ICO
// bytes or files, and read back. They live in the calling web view's resource
// table, where other families take them for icons.
#include "families/image.hpp"

#include "bridge/args.hpp"
#include "families/families.hpp"
#include "families/path_ops.hpp"
#include "support/bounded_file.hpp"
#include "support/utf8_path.hpp"

namespace zv::families {

namespace {

using bridge::CommandContext;
using bridge::Payload;
using bridge::Reply;
using platform::Shell;

// A list of byte values 0..255: exactly `count` of them, or at most that many.
enum class Count { Exactly, AtMost };
// The kind and length of the list are settled before anything is reserved or converted, so the
// memory taken here is bounded by `count`. `count_is` is text placed before the number in the
// Exactly message: a 2 by 3 image sent with 20 values is told "expected width * height * 4 = 24
// values, got 20".
Result<std::vector<std::uint8_t>> bytes_arg(const Payload& args, const CommandContext& ctx,
                                            std::string_view key, Count rule, std::size_t count,
                                            std::string_view count_is = {}) {
    auto v = bridge::required_arg(args, ctx.command, key);
    if (!v) return std::unexpected(v.error());
    const auto& list = **v;
    if (!list.is_array())
        return std::unexpected(bridge::invalid_args(ctx.command, key, "expected a list of bytes"));
    if (rule == Count::Exactly && list.size() != count)
        return std::unexpected(bridge::invalid_args(ctx.command, key,
                                                    "expected " + std::string(count_is) +
                                                        std::to_string(count) + " values, got " +
                                                        std::to_string(list.size())));
    if (rule == Count::AtMost && list.size() > count)
        return std::unexpected(bridge::invalid_args(
            ctx.command, key, "more than " + std::to_string(count) + " values"));
    std::vector<std::uint8_t> bytes;
    bytes.reserve(list.size());
    for (const auto& item : list) {
        // The integer test has to come first: get would throw on a string and cut 1.5 down to 1.
        // An unsigned value past the int64 range turns negative in the conversion, so the test
        // below zero refuses it too.
        if (!item.is_number_integer() || item.get<std::int64_t>() < 0 ||
            item.get<std::int64_t>() > 255)
            return std::unexpected(
                bridge::invalid_args(ctx.command, key, "expected numbers from 0 to 255"));
        bytes.push_back(static_cast<std::uint8_t>(item.get<std::int64_t>()));
    }
    return bytes;
}

// Takes a Result so that a decode can be passed straight in: its error goes to the page and
// nothing is stored. A good image moves into the calling web view's table and the page receives
// only the id, which `rgba` and `size` later resolve through image_arg.
void answer_new(const CommandContext& ctx, const Reply& reply, Result<platform::RgbaImage> image) {
    if (!image) return reply(std::unexpected(image.error()));
    auto rid = ctx.bridge.resources().add(ctx.webview_label,
                                          std::make_shared<ImageResource>(std::move(*image)));
    if (!rid) return reply(std::unexpected(rid.error()));
    reply.ok(bridge::Answer::json(nlohmann::json(*rid)));
}

// The lookup uses the caller's own label, so an id counts only in the web view whose table holds
// it. The shared pointer keeps the pixels alive for the handler, whatever happens to the table
// entry meanwhile.
Result<std::shared_ptr<ImageResource>> image_arg(const Payload& args, const CommandContext& ctx) {
    auto rid = bridge::u32_arg(args, ctx, "rid");
    if (!rid) return std::unexpected(rid.error());
    auto image = ctx.bridge.resources().get_as<ImageResource>(ctx.webview_label, *rid);
    if (!image) return fail("resource id " + std::to_string(*rid) + " not found");
    return image;
}

// An empty list passes the AtMost rule of bytes_arg, so it is turned away here, before the shell's
// decoder. The shift by 20 turns bytes into MiB for the message: 33554432 would read as 32.
Result<platform::RgbaImage> decode(const Shell& shell, const std::vector<std::uint8_t>& bytes) {
    if (bytes.empty()) return fail("the image data is empty");
    if (bytes.size() > Shell::kMaxEncodedImageBytes)
        return fail("the image data is larger than " +
                    std::to_string(Shell::kMaxEncodedImageBytes >> 20) + " MiB");
    return shell.decode_image(bytes);
}

}  // namespace

// The context goes unused: each handler takes the shell and the resource table from the
// CommandContext of its own call.
bridge::Family image_family(const FamilyContext&) {
    bridge::Family f;
    f["new"] = [](CommandContext ctx, Payload args, Reply reply) {
        auto width = bridge::u32_arg(args, ctx, "width");
        if (!width) return reply(std::unexpected(width.error()));
        auto height = bridge::u32_arg(args, ctx, "height");
        if (!height) return reply(std::unexpected(height.error()));
        // The size is checked before the values, so a page cannot make us read a
        // list the image could never hold.
        if (auto problem = Shell::image_size_problem(*width, *height))
            return reply(std::unexpected(bridge::invalid_args(ctx.command, "width", *problem)));
        // Widening the width first keeps the whole product in size_t. In 32 bits, 65536 * 16384 *
        // 4 would wrap to 0 and an empty list would match.
        const std::size_t expected = std::size_t{*width} * *height * 4;
        auto rgba = bytes_arg(args, ctx, "rgba", Count::Exactly, expected, "width * height * 4 = ");
        if (!rgba) return reply(std::unexpected(rgba.error()));
        answer_new(ctx, reply, platform::RgbaImage{*width, *height, std::move(*rgba)});
    };
    f["from_bytes"] = [](CommandContext ctx, Payload args, Reply reply) {
        auto bytes = bytes_arg(args, ctx, "bytes", Count::AtMost, Shell::kMaxEncodedImageBytes);
        if (!bytes) return reply(std::unexpected(bytes.error()));
        answer_new(ctx, reply, decode(ctx.shell, *bytes));
    };
    f["from_path"] = [](CommandContext ctx, Payload args, Reply reply) {
        auto path = bridge::string_arg(args, ctx, "path");
        if (!path) return reply(std::unexpected(path.error()));
        // A NUL has to be caught before the file is opened, since the system's calls would take it
        // as the end of the name.
        if (auto problem = path_ops::path_problem(*path))
            return reply(std::unexpected(bridge::invalid_args(ctx.command, "path", *problem)));
        // path_problem objects only to length and NUL characters, so the empty path needs a test
        // of its own.
        if (path->empty())
            return reply(std::unexpected(bridge::invalid_args(ctx.command, "path", "is empty")));
        auto bytes = support::read_regular_file(support::path_from_utf8(*path),
                                                Shell::kMaxEncodedImageBytes);
        if (!bytes) return reply.error("cannot read the image file: " + bytes.error().message);
        answer_new(ctx, reply, decode(ctx.shell, *bytes));
    };
    f["rgba"] = [](CommandContext ctx, Payload args, Reply reply) {
        auto image = image_arg(args, ctx);
        if (!image) return reply(std::unexpected(image.error()));
        // The stored image is const, so answering cannot take its pixels away and the same id can
        // be read again.
        reply.ok(bridge::Answer::raw((*image)->image.rgba));
    };
    f["size"] = [](CommandContext ctx, Payload args, Reply reply) {
        auto image = image_arg(args, ctx);
        if (!image) return reply(std::unexpected(image.error()));
        // ordered_json keeps the members as inserted, width then height; the plain json type would
        // sort them by name.
        nlohmann::ordered_json size;
        size["width"] = (*image)->image.width;
        size["height"] = (*image)->image.height;
        reply.ok(bridge::Answer::json(size));
    };
    return f;
}

}  // namespace zv::families
