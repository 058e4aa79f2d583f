// Path arithmetic and the user's known folders for local pages.
#include <array>
#include <filesystem>
#include <system_error>
#include <vector>

#include "bridge/args.hpp"
#include "families/families.hpp"
#include "families/path_ops.hpp"
#include "support/text.hpp"
#include "support/utf8_path.hpp"

namespace zv::families {

namespace {

using bridge::CommandContext;
using bridge::Payload;
using bridge::Reply;
using Folder = platform::Shell::KnownFolder;

// An empty path is let through, because the operations define an answer for it: dirname gives "."
// and basename gives "".
Result<std::string> path_arg(const Payload& args, const CommandContext& ctx, std::string_view key) {
    auto path = bridge::string_arg(args, ctx, key);
    if (!path) return path;
    if (auto problem = path_ops::path_problem(*path))
        return std::unexpected(bridge::invalid_args(ctx.command, key, *problem));
    return path;
}

// The count is checked before any string is copied, so at most kMaxParts strings are gathered.
// parts_problem needs the finished list and therefore runs last: two parts of 40 KiB each pass
// singly, but their sum exceeds the 64 KiB allowed for one call.
Result<std::vector<std::string>> parts_arg(const Payload& args, const CommandContext& ctx,
                                           std::string_view key) {
    auto v = bridge::required_arg(args, ctx.command, key);
    if (!v) return std::unexpected(v.error());
    const auto& list = **v;
    if (!list.is_array())
        return std::unexpected(
            bridge::invalid_args(ctx.command, key, "expected a list of strings"));
    if (list.size() > path_ops::kMaxParts)
        return std::unexpected(bridge::invalid_args(
            ctx.command, key, "more than " + std::to_string(path_ops::kMaxParts) + " parts"));
    std::vector<std::string> parts;
    parts.reserve(list.size());
    for (const auto& item : list) {
        if (!item.is_string())
            return std::unexpected(
                bridge::invalid_args(ctx.command, key, "expected a list of strings"));
        parts.push_back(item.get<std::string>());
    }
    if (auto problem = path_ops::parts_problem(parts))
        return std::unexpected(bridge::invalid_args(ctx.command, key, *problem));
    return parts;
}

// Page text is UTF-8 and the operations keep it so; a folder name the system
// hands over need not be, and JSON cannot carry it.
void answer_path(const Reply& reply, std::string path) {
    // Tested before the value is built, because nlohmann's dump throws by default on text that is
    // not valid UTF-8.
    if (!text::is_valid_utf8(path)) return reply.error("the path is not valid UTF-8 text");
    reply.ok(bridge::Answer::json(nlohmann::json(std::move(path))));
}

// A row of kFolders, read by resolve_directory: `own` chooses between app_folder and known_folder,
// and `below` is joined after the result. An empty `below` adds nothing, since join skips empty
// parts.
struct NamedFolder {
    std::string_view name;
    Folder base;
    bool own = false;        // the application's folder inside it
    std::string_view below;  // a fixed part after that
};

// The application's folders are the user's followed by the identifier; its
// log folder sits in its local data folder, as programs on this desktop keep them.
constexpr std::array<NamedFolder, 16> kFolders{{
    {"home", Folder::Home, false, ""},
    {"config", Folder::Config, false, ""},
    {"data", Folder::Data, false, ""},
    {"localData", Folder::LocalData, false, ""},
    {"cache", Folder::Cache, false, ""},
    {"download", Folder::Download, false, ""},
    {"document", Folder::Document, false, ""},
    {"picture", Folder::Picture, false, ""},
    {"desktop", Folder::Desktop, false, ""},
    {"runtime", Folder::Runtime, false, ""},
    {"temp", Folder::Temp, false, ""},
    {"appConfig", Folder::Config, true, ""},
    {"appData", Folder::Data, true, ""},
    {"appLocalData", Folder::LocalData, true, ""},
    {"appCache", Folder::Cache, true, ""},
    {"appLog", Folder::LocalData, true, "logs"},
}};

// A part a page may add below a known folder: relative and never climbing out.
Result<std::string> below_arg(const Payload& args, const CommandContext& ctx) {
    auto below = bridge::optional_string_arg(args, ctx, "path");
    if (!below) return std::unexpected(below.error());
    // A missing path becomes an empty part, which join drops, so the answer is the known folder
    // itself.
    if (!*below) return std::string();
    std::string& path = **below;
    if (auto problem = path_ops::path_problem(path))
        return std::unexpected(bridge::invalid_args(ctx.command, "path", *problem));
    // join would not honour an absolute part but bury it: "/etc" would quietly come out as an
    // "etc" folder inside the known one.
    if (path_ops::is_absolute(path))
        return std::unexpected(bridge::invalid_args(ctx.command, "path", "must be relative"));
    // Runs on the raw text, because join folds ".." away and a climb could no longer be seen
    // afterwards. For "a/.." the parts are "a" (0 to 1) and ".." (2 to 4), and the second is
    // refused. Whole parts are compared, so "a..b" and "..." pass. Without a further slash `next`
    // is the size, so `pos` ends one past it and the loop stops.
    for (std::size_t pos = 0; pos <= path.size();) {
        std::size_t next = path.find('/', pos);
        if (next == std::string::npos) next = path.size();
        if (std::string_view(path).substr(pos, next - pos) == "..")
            return std::unexpected(
                bridge::invalid_args(ctx.command, "path", "must not contain `..` parts"));
        pos = next + 1;
    }
    // `path` is a reference into `below`, so without the move the string would be copied.
    return std::move(path);
}

}  // namespace

bridge::Family path_family(const FamilyContext& family) {
    bridge::Family f;
    f["basename"] = [](CommandContext ctx, Payload args, Reply reply) {
        auto path = path_arg(args, ctx, "path");
        if (!path) return reply(std::unexpected(path.error()));
        auto ext = bridge::optional_string_arg(args, ctx, "ext");
        if (!ext) return reply(std::unexpected(ext.error()));
        // A missing `ext` becomes "", which removes nothing; "/a/b.txt" with ".txt" gives "b".
        answer_path(reply, path_ops::basename(*path, ext->value_or("")));
    };
    f["dirname"] = [](CommandContext ctx, Payload args, Reply reply) {
        auto path = path_arg(args, ctx, "path");
        if (!path) return reply(std::unexpected(path.error()));
        answer_path(reply, path_ops::dirname(*path));
    };
    f["extname"] = [](CommandContext ctx, Payload args, Reply reply) {
        auto path = path_arg(args, ctx, "path");
        if (!path) return reply(std::unexpected(path.error()));
        auto ext = path_ops::extname(*path);
        // No extension is an error rather than an empty answer, and that covers ".profile" and
        // "a." as well; "a.tar.gz" gives "gz".
        if (!ext) return reply.error("the path has no extension");
        answer_path(reply, std::move(*ext));
    };
    f["is_absolute"] = [](CommandContext ctx, Payload args, Reply reply) {
        auto path = path_arg(args, ctx, "path");
        if (!path) return reply(std::unexpected(path.error()));
        reply.ok(bridge::Answer::json(nlohmann::json(path_ops::is_absolute(*path))));
    };
    f["join"] = [](CommandContext ctx, Payload args, Reply reply) {
        auto parts = parts_arg(args, ctx, "paths");
        if (!parts) return reply(std::unexpected(parts.error()));
        // The parts "a", "" and "../b" give "b"; an empty list gives ".".
        answer_path(reply, path_ops::join(*parts));
    };
    f["normalize"] = [](CommandContext ctx, Payload args, Reply reply) {
        auto path = path_arg(args, ctx, "path");
        if (!path) return reply(std::unexpected(path.error()));
        answer_path(reply, path_ops::normalize(*path));
    };
    f["resolve"] = [](CommandContext ctx, Payload args, Reply reply) {
        auto parts = parts_arg(args, ctx, "paths");
        if (!parts) return reply(std::unexpected(parts.error()));
        // With an error_code, current_path reports a failure, such as a deleted working folder,
        // instead of throwing. The second test upholds what resolve requires: an absolute folder.
        std::error_code ec;
        const auto here = std::filesystem::current_path(ec);
        if (ec || !here.is_absolute())
            return reply.error("the working folder cannot be determined");
        // With "/home/u" as working folder, "a" and "c" give "/home/u/a/c", while "a", "/b" and
        // "c" give "/b/c".
        answer_path(reply, path_ops::resolve(*parts, support::utf8_from_path(here)));
    };
    // The handler outlives this call, so it keeps its own copy of the identifier instead of a
    // reference into `family`.
    f["resolve_directory"] = [identifier = family.identifier](CommandContext ctx, Payload args,
                                                              Reply reply) {
        auto name = bridge::string_arg(args, ctx, "directory");
        if (!name) return reply(std::unexpected(name.error()));
        const NamedFolder* named = nullptr;
        // The names in the table are distinct, so at most one row matches and running on to the
        // end changes nothing.
        for (const auto& candidate : kFolders)
            if (candidate.name == *name) named = &candidate;
        if (!named)
            return reply(std::unexpected(
                bridge::invalid_args(ctx.command, "directory", "not a known folder name")));
        // Checked before the folder is looked up, so a bad argument is answered without asking the
        // shell.
        auto below = below_arg(args, ctx);
        if (!below) return reply(std::unexpected(below.error()));

        auto folder = named->own ? ctx.shell.app_folder(named->base, identifier)
                                 : ctx.shell.known_folder(named->base);
        if (!folder) return reply(std::unexpected(folder.error()));
        // The order is the path's order: if app_folder gives "/d/demo" for "appLog", the page's
        // "today.txt" ends up as "/d/demo/logs/today.txt".
        const std::array<std::string, 3> parts{support::utf8_from_path(*folder),
                                               std::string(named->below), std::move(*below)};
        answer_path(reply, path_ops::join(parts));
    };
    return f;
}

}  // namespace zv::families
