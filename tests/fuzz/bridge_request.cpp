// Fuzz target for reading page calls. The first byte picks the transport:
//   even  the request endpoint: "METHOD\nURI\nName: value\n...\n\nBODY"
//   odd   a posted message: "PAGE-URL\nTEXT"
// Nothing may crash or throw; a request that was read must carry a command
// key, and its JSON payload must serialise again; origins classify without
// trouble; error texts and keys survive the script-literal encoder; nothing
// read nests deeper than the bound, however deep the input; a bulk token that
// was read keeps the script that hands bytes over one JSON literal; a posted
// call the envelope reader reads is the one the tree reader reads.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bridge/message_envelope.hpp"
#include "bridge/permissions.hpp"
#include "bridge/request.hpp"
#include "bridge/scripts.hpp"

namespace {

using namespace zv::bridge;

[[noreturn]] void report(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

std::string_view next_line(std::string_view& rest) {
    const auto end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    return line;
}

void check_literal(std::string_view text) {
    // The literal is JSON text too: it must read back as one string.
    const auto literal = js_string(text);
    auto back = nlohmann::json::parse(literal, nullptr, false);
    if (back.is_discarded() || !back.is_string()) report("script literal does not read back");
}

// Containers on the deepest path, counted without recursion.
std::size_t nesting(const nlohmann::json& value) {
    std::vector<std::pair<const nlohmann::json*, std::size_t>> todo{{&value, 0}};
    std::size_t deepest = 0;
    while (!todo.empty()) {
        auto [v, depth] = todo.back();
        todo.pop_back();
        if (!v->is_structured()) continue;
        deepest = std::max(deepest, depth + 1);
        for (const auto& child : *v) todo.emplace_back(&child, depth + 1);
    }
    return deepest;
}

template <class Read>
void check(const Read& read) {
    if (!read) {
        check_literal(read.error().message);
        (void)endpoint_read_failure(read.error().message);
        return;
    }
    if (read->command_key.empty()) report("request without a command key");
    // Whatever was read stays within the nesting bound, so recursive walks
    // over it later (dumping, comparing) are safe.
    if (nesting(read->payload.json) > kMaxJsonNesting) report("arguments nested past the bound");
    check_literal(read->command_key);
    (void)read->payload.json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    if (!read->bulk_token.empty()) {
        const std::uint8_t bytes[] = {0xFB, 0xFF, 0x00, 0x3E};
        const std::string script = bulk_script(read->bulk_token, bytes);
        const std::string head = std::string(kBridgeObject) + ".bulk(";
        if (!script.starts_with(head) || !script.ends_with(");")) report("bulk script shape");
        auto literal = nlohmann::json::parse(
            std::string_view(script).substr(head.size(), script.size() - head.size() - 2), nullptr,
            false);
        if (literal.is_discarded() || literal.size() != 2 ||
            literal.value("token", "") != read->bulk_token ||
            literal.value("data", "") != "+/8APg==")
            report("bulk script is not one JSON literal of the token and the bytes");
    }
    (void)classify_origin(read->origin_url);
    (void)resolve_access(built_in_permissions(), read->command_key, "main", "main",
                         classify_origin(read->origin_url));
}

bool same_call(const InvokeRequest& a, const InvokeRequest& b) {
    // Both payloads are within the nesting bound (checked above), so comparing
    // them recursively is safe.
    return a.command_key == b.command_key && a.callback == b.callback && a.error == b.error &&
           a.invoke_key == b.invoke_key && a.origin_url == b.origin_url &&
           a.payload.json == b.payload.json && a.payload.raw == b.payload.raw &&
           a.headers == b.headers && a.view_token == b.view_token && a.bulk_token == b.bulk_token;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const bool endpoint = (data[0] & 1) == 0;
    std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);

    if (endpoint) {
        zv::platform::PageRequest request;
        request.window_label = "main";
        request.method = std::string(next_line(rest));
        request.uri = std::string(next_line(rest));
        while (!rest.empty()) {
            std::string_view line = next_line(rest);
            if (line.empty()) break;
            const auto colon = line.find(':');
            std::string_view name = line.substr(0, colon);
            std::string_view value = colon == std::string_view::npos ? "" : line.substr(colon + 1);
            while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
            request.headers.emplace_back(std::string(name), std::string(value));
        }
        request.body.assign(rest.begin(), rest.end());
        if (auto early = answer_before_reading(request)) {
            if (request.method == "POST") report("a POST was answered before reading");
            return 0;
        }
        check(read_endpoint_request(request));
    } else {
        const std::string_view page_url = next_line(rest);
        check(read_posted_message(page_url, rest));
        // The envelope reader reads a call only where the tree reads the same one.
        if (auto fast = read_message_envelope(page_url, rest)) {
            auto tree = read_posted_message_tree(page_url, rest);
            if (!tree || !same_call(*fast, *tree)) report("the envelope and the tree disagree");
        }
    }
    return 0;
}
