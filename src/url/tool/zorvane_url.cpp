// zorvane-url: parses one URL per line of standard input (an optional base after a
// tab) and prints one compact JSON object per line with the URL API's components,
// or {"failure":true,"error":"..."}.
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "support/text.hpp"
#include "url/url.hpp"
#include "url/url_pattern.hpp"

namespace {

// The size test stands in for a "first member" flag: an object holding just "{" has size 1 and
// gets no comma, a longer one does. The caller must pass an object that is still open.
void append_member(std::string& out, std::string_view name, std::string_view value) {
    if (out.size() > 1) out += ',';
    zv::text::append_json_string(out, name);
    out += ':';
    zv::text::append_json_string(out, value);
}

// Splits at the first tab, so a later tab stays in the base text. The flag is kept apart from the
// text because "a\t" has a base that is present but empty and takes the two-argument parse, while
// "a" takes the one-argument parse.
std::string describe(std::string_view line) {
    std::string_view input = line;
    std::string_view base;
    bool has_base = false;
    if (const std::size_t tab = line.find('\t'); tab != std::string_view::npos) {
        input = line.substr(0, tab);
        base = line.substr(tab + 1);
        has_base = true;
    }
    auto url = has_base ? zv::url::Url::parse(input, base) : zv::url::Url::parse(input);
    std::string out = "{";
    if (!url) {
        // The value true has to be a bare JSON literal, which append_member cannot write because
        // it passes values through append_json_string; the comma is therefore part of this text.
        out += "\"failure\":true,";
        zv::text::append_json_string(out, "error");
        out += ':';
        zv::text::append_json_string(out, url.error().message);
        out += '}';
        return out;
    }
    append_member(out, "href", url->href());
    append_member(out, "origin", url->origin());
    append_member(out, "protocol", url->protocol());
    append_member(out, "username", url->username());
    append_member(out, "password", url->password());
    append_member(out, "host", url->host());
    append_member(out, "hostname", url->hostname());
    append_member(out, "port", url->port());
    append_member(out, "pathname", url->pathname());
    append_member(out, "search", url->search());
    append_member(out, "hash", url->hash());
    out += '}';
    return out;
}

// Reads stdin line by line ("\n" or "\r\n") and calls `handle` for each line.
template <class Handle>
void for_each_line(Handle handle) {
    // Outlives the chunk loop, because a line cut by the end of a chunk is completed by the next
    // read: with "ab" ending one chunk and "c\n" starting the next, the handler gets "abc".
    std::string line;
    char chunk[65536];
    std::size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, stdin)) > 0) {
        std::string_view data(chunk, got);
        while (!data.empty()) {
            const std::size_t nl = data.find('\n');
            if (nl == std::string_view::npos) {
                line.append(data);
                break;
            }
            line.append(data.substr(0, nl));
            data.remove_prefix(nl + 1);
            // Tested on the joined line, not on the chunk, so a "\r\n" split between two reads is
            // still recognised. A blank line reaches the handler as an empty string, which keeps
            // output lines in step with input lines.
            if (!line.empty() && line.back() == '\r') line.pop_back();
            handle(line);
            line.clear();
        }
    }
    // Input that does not end in "\n" leaves its last line here; after a final "\n" the string is
    // empty and no extra call is made.
    if (!line.empty()) handle(line);
}

int run_parse_mode() {
    for_each_line([](const std::string& line) {
        const std::string json = describe(line);
        std::fwrite(json.data(), 1, json.size(), stdout);
        std::fputc('\n', stdout);
    });
    return 0;
}

// ---------------------------------------------------------------------------
// URL Pattern mode (--pattern P): prints whether each input matches P and the
// matched groups.
std::string failure_json(std::string_view error) {
    std::string out = "{\"failure\":true,";
    zv::text::append_json_string(out, "error");
    out += ':';
    zv::text::append_json_string(out, error);
    out += '}';
    return out;
}

// The optional base keeps "no tab" apart from "tab followed by nothing", and the same input and
// base go to both the parse check and the pattern.
std::string match_json(const zv::url::UrlPattern& pattern, std::string_view line) {
    std::optional<std::string_view> base;
    std::string_view input = line;
    if (const std::size_t tab = line.find('\t'); tab != std::string_view::npos) {
        input = line.substr(0, tab);
        base = line.substr(tab + 1);
    }
    // An input that is not a URL never matches; say why instead of just "false".
    if (auto url = base ? zv::url::Url::parse(input, *base) : zv::url::Url::parse(input); !url)
        return failure_json(url.error().message);
    const auto result = pattern.exec(input, base);
    std::string out = result ? "{\"match\":true,\"groups\":{" : "{\"match\":false,\"groups\":{";
    if (result) {
        const std::pair<const char*, const zv::url::UrlPatternComponentResult*> parts[] = {
            {"protocol", &result->protocol}, {"username", &result->username},
            {"password", &result->password}, {"hostname", &result->hostname},
            {"port", &result->port},         {"pathname", &result->pathname},
            {"search", &result->search},     {"hash", &result->hash}};
        bool first_component = true;
        for (const auto& [name, part] : parts) {
            // Components without groups are left out, so the comma depends on whether one was
            // already written and not on the position in the list.
            if (part->groups.empty()) continue;
            if (!first_component) out += ',';
            first_component = false;
            zv::text::append_json_string(out, name);
            out += ":{";
            bool first_group = true;
            for (const auto& [group, value] : part->groups) {
                if (!first_group) out += ',';
                first_group = false;
                zv::text::append_json_string(out, group);
                out += ':';
                // A group without a value becomes null, which keeps it apart from a group that
                // matched the empty string, written as "".
                if (value) {
                    zv::text::append_json_string(out, *value);
                } else {
                    out += "null";
                }
            }
            out += '}';
        }
    }
    out += "}}";
    return out;
}

// A pattern that cannot be built does not stop the run: stdin is still read and each line is
// answered with the same error object, then the exit status is 1. A valid pattern gives 0 even
// when no line matches.
int run_pattern_mode(std::string_view pattern_text) {
    const auto pattern = zv::url::UrlPattern::create(pattern_text);
    for_each_line([&](const std::string& line) {
        const std::string json =
            pattern ? match_json(*pattern, line) : failure_json(pattern.error().message);
        std::fwrite(json.data(), 1, json.size(), stdout);
        std::fputc('\n', stdout);
    });
    return pattern ? 0 : 1;
}
// ---------------------------------------------------------------------------

void usage() {
    std::fputs(
        "usage: zorvane-url [--pattern PATTERN] < lines\n"
        "  Each line is a URL, optionally followed by a tab and a base URL.\n",
        stderr);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 1) return run_parse_mode();
    // "--pattern" without a value has argc 2, misses this test and the help test, and ends in the
    // usage text with status 2.
    if (argc == 3 && std::strcmp(argv[1], "--pattern") == 0) return run_pattern_mode(argv[2]);
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        usage();
        return 0;
    }
    usage();
    return 2;
}
