/*
 * Remembers the user's permission answers per origin and keeps them in a small JSON file. open()
 * loads the file through parse_permission_answers(), recall() and origins() read the in-memory
 * map, and remember() changes the map and then writes the whole of it back through
 * serialize_permission_answers(). kind_name() decides which kinds take part; the others pass
 * through without a lookup or a write. Whether anything is written hangs on path_, which open()
 * sets as its last step.
 */
#include "navigation/permission_memory.hpp"

#include <nlohmann/json.hpp>
#include <system_error>

#include "support/atomic_file.hpp"
#include "support/bounded_file.hpp"
#include "support/utf8_path.hpp"

namespace zv::navigation {

namespace {

using json = nlohmann::ordered_json;
using platform::PermissionKind;

// A few origins' answers; anything near this is not a file the shell wrote.
constexpr std::size_t kMaxFileBytes = 1 << 20;

// Nothing for a kind that is not kept. recall(), remember() and origins() all start here, so this
// is the one switch that makes a kind persistent.
std::optional<std::string_view> kind_name(PermissionKind kind) {
    if (kind == PermissionKind::Notifications) return "notifications";
    return std::nullopt;
}

// Must accept each name kind_name() gives. A name added there alone would be written by remember()
// and then refused as unknown at the next open().
bool is_known_kind_name(std::string_view name) { return name == "notifications"; }

}  // namespace

bool is_remembered_kind(PermissionKind kind) { return kind_name(kind).has_value(); }

Result<PermissionAnswers> parse_permission_answers(std::string_view text) {
    // With exceptions turned off a syntax error gives a discarded value; empty text ends up here
    // too.
    const json doc = json::parse(text, nullptr, false);
    if (doc.is_discarded()) return fail("not JSON");
    if (!doc.is_object()) return fail("not a JSON object");
    PermissionAnswers out;
    for (const auto& [kind, origins] : doc.items()) {
        if (!is_known_kind_name(kind)) return fail("unknown permission \"" + kind + "\"");
        if (!origins.is_object()) return fail("\"" + kind + "\" is not an object of origins");
        auto& answers = out[kind];
        for (const auto& [origin, answer] : origins.items()) {
            if (origin.empty()) return fail("an empty origin under \"" + kind + "\"");
            // The pointer is null for a value that is not a string, so an answer of true or 1 is
            // refused here instead of throwing.
            const std::string* value = answer.get_ptr<const std::string*>();
            if (!value || (*value != "allow" && *value != "deny"))
                return fail("the answer for " + origin + " is neither \"allow\" nor \"deny\"");
            answers[origin] = *value == "allow";
        }
    }
    return out;
}

std::string serialize_permission_answers(const PermissionAnswers& answers) {
    json doc = json::object();
    for (const auto& [kind, origins] : answers) {
        json entries = json::object();
        // The maps are sorted and ordered_json keeps insertion order, so equal answers give the
        // same text.
        for (const auto& [origin, allowed] : origins) entries[origin] = allowed ? "allow" : "deny";
        doc[kind] = std::move(entries);
    }
    return doc.dump(2) + "\n";
}

std::pair<PermissionMemory, std::optional<Error>> PermissionMemory::open(
    std::filesystem::path path) {
    PermissionMemory memory;
    std::error_code ec;
    // The link itself is looked at, not its target: a dangling link counts as present and goes on
    // to the read instead of passing for a missing file.
    const bool present =
        std::filesystem::symlink_status(path, ec).type() != std::filesystem::file_type::not_found;
    if (ec && ec != std::errc::no_such_file_or_directory)
        return {memory,
                Error{"cannot look at " + support::utf8_from_path(path) + ": " + ec.message()}};
    if (present) {
        auto bytes = support::read_regular_file(path, kMaxFileBytes);
        if (!bytes)
            return {memory, Error{"cannot read " + support::utf8_from_path(path) + ": " +
                                  bytes.error().message}};
        auto parsed = parse_permission_answers(
            std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
        if (!parsed)
            return {memory, Error{support::utf8_from_path(path) + " is not a permission file (" +
                                  parsed.error().message + "); it is left as it is"}};
        memory.answers_ = std::move(*parsed);
    }
    // Set only after a successful read or for a missing file. The error returns above leave it
    // empty, which is what keeps remember() from writing.
    memory.path_ = std::move(path);
    return {std::move(memory), std::nullopt};
}

// Three outcomes: true and false are the user's answers, and nothing means no answer is known.
std::optional<bool> PermissionMemory::recall(std::string_view origin, PermissionKind kind) const {
    const auto name = kind_name(kind);
    if (!name) return std::nullopt;
    auto k = answers_.find(*name);
    if (k == answers_.end()) return std::nullopt;
    auto o = k->second.find(origin);
    if (o == k->second.end()) return std::nullopt;
    return o->second;
}

Result<void> PermissionMemory::remember(std::string_view origin, PermissionKind kind,
                                        bool allowed) {
    const auto name = kind_name(kind);
    // "null" is how browsers write every opaque origin, so an answer under it would be shared by
    // unrelated pages. Skipping counts as success.
    if (!name || origin.empty() || origin == "null") return {};
    // The map changes before the file is touched, so the answer holds for this session even when
    // the write fails.
    answers_[std::string(*name)][std::string(origin)] = allowed;
    if (!path_) return {};
    std::error_code ec;
    std::filesystem::create_directories(path_->parent_path(), ec);
    if (ec)
        return fail("cannot create " + support::utf8_from_path(path_->parent_path()) + ": " +
                    ec.message());
    return support::write_file_atomic(*path_, serialize_permission_answers(answers_),
                                      {.mode = 0600});
}

std::vector<std::string> PermissionMemory::origins(PermissionKind kind, bool allowed) const {
    std::vector<std::string> out;
    const auto name = kind_name(kind);
    if (!name) return out;
    auto k = answers_.find(*name);
    if (k == answers_.end()) return out;
    for (const auto& [origin, a] : k->second)
        if (a == allowed) out.push_back(origin);
    return out;
}

}  // namespace zv::navigation
