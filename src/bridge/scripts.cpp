#include "bridge/scripts.hpp"

#include <algorithm>

#include "bridge/permissions.hpp"
#include "bridge/request.hpp"
#include "navigation/window_labels.hpp"
#include "support/base64.hpp"
#include "support/web_assets.hpp"

namespace zv::bridge {

namespace {

// An unknown name gives empty text and no error, so page_scripts still returns the same number of
// entries.
std::string asset(std::string_view name) {
    auto text = assets::find(name);
    return text ? std::string(*text) : std::string();
}

// The search resumes after the inserted value, so a value that contains the token is not replaced
// again, which would never end.
void replace_all(std::string& text, std::string_view token, const std::string& value) {
    for (auto pos = text.find(token); pos != std::string::npos;
         pos = text.find(token, pos + value.size()))
        text.replace(pos, token.size(), value);
}

std::string fill(std::string text, const ScriptValues& v) {
    const std::pair<std::string_view, std::string> tokens[] = {
        {"__INVOKE_KEY__", js_string(v.invoke_key)},
        {"__OS_NAME__", js_string(v.os_name)},
        {"__LOCAL_SCHEME__", js_string(v.local_scheme)},
        {"__REQUEST_SCHEME__", js_string(v.request_scheme)},
        {"__MESSAGE_HANDLER__", js_string(v.message_handler)},
        {"__CHANNEL_FETCH__", js_string(v.channel_fetch_key)},
        {"__CALLBACK_HEADER__", js_string(kCallbackHeader)},
        {"__ERROR_HEADER__", js_string(kErrorHeader)},
        {"__INVOKE_KEY_HEADER__", js_string(kInvokeKeyHeader)},
        {"__RESPONSE_STATUS_HEADER__", js_string(kResponseStatusHeader)},
        {"__BULK_HEADER__", js_string(kBulkHeader)},
        {"__CALL_EVENT__", js_string(kCallEvent)},
        {"__ANSWER_EVENT__", js_string(kAnswerEvent)},
        {"__MAIN_WINDOW_LABEL__", js_string(navigation::MainWindowLabel)},
        {"__LOCAL_WEB_FORM__", kLocalWebForm ? "true" : "false"},
    };
    for (const auto& [token, value] : tokens) replace_all(text, token, value);
    return text;
}

std::string object() { return std::string(kBridgeObject); }

}  // namespace

// The scripts come back as separate entries in the order listed. Those of the second loop are
// wrapped in a function, which keeps their declarations out of the page's global scope.
std::vector<std::string> page_scripts(const ScriptValues& values) {
    std::vector<std::string> scripts;
    for (auto name :
         {"web/bridge_init.js", "web/bridge_metadata.js", "web/bridge_transport_select.js",
          "web/bridge_transport.js", "web/bridge_core.js", "web/bridge_event.js"})
        scripts.push_back(fill(asset(name), values));
    // The families' own scripts.
    for (auto name : {"web/bridge_opener_click.js"})
        scripts.push_back("(function () { " + fill(asset(name), values) + " })();");
    return scripts;
}

std::vector<std::string> carrier_scripts(const ScriptValues& values) {
    return {fill(asset("web/bridge_carrier.js"), values)};
}

// Tests for the object and its method first, so a document without them ignores the script instead
// of throwing.
std::string metadata_script(std::string_view window_label, std::string_view webview_label,
                            std::string_view view_token) {
    return "(function () { var I = " + object() + "; if (I && I.setMetadata) I.setMetadata(" +
           "{currentWindow: {label: " + js_string(window_label) +
           "}, currentWebview: {label: " + js_string(webview_label) +
           "}, viewToken: " + js_string(view_token) + "}); })();";
}

std::string run_callback_script(std::uint32_t id, std::string_view value_literal) {
    // One JSON literal in a call of a dotted name: the engine reads such a
    // script as data instead of compiling it (a fresh text for every answer).
    return object() + ".answer({\"id\":" + std::to_string(id) +
           ",\"value\":" + std::string(value_literal) + "});";
}

// The length is computed first so that a text of megabytes is allocated once and filled in place;
// head, encoded data and tail must add up to exactly that size. Base64 characters need no escaping
// inside the quotes.
std::string bulk_script(std::string_view token, std::span<const std::uint8_t> bytes) {
    const std::string head = object() + ".bulk({\"token\":" + js_string(token) + ",\"data\":\"";
    constexpr std::string_view tail = "\"});";
    std::string script(head.size() + base64::encoded_size(bytes.size()) + tail.size(), '\0');
    char* out = std::copy(head.begin(), head.end(), script.data());
    out = base64::encode_into(bytes, out);
    std::copy(tail.begin(), tail.end(), out);
    return script;
}

// Listeners become a list of number pairs: {3,10} and {4,11} give [[3,10],[4,11]], and none give
// [].
std::string event_dispatch_script(
    std::string_view event_name, std::string_view payload_json,
    const std::vector<std::pair<std::uint32_t, std::uint32_t>>& listeners) {
    std::string pairs = "[";
    for (std::size_t i = 0; i < listeners.size(); ++i) {
        if (i) pairs += ',';
        pairs += '[' + std::to_string(listeners[i].first) + ',' +
                 std::to_string(listeners[i].second) + ']';
    }
    pairs += ']';
    return object() + ".event.dispatch({event: " + js_string(event_name) +
           ", payload: " + std::string(payload_json) + "}, " + pairs + ");";
}

// A null pointer means the part is left out. With an index the callback gets an object holding
// response and index, otherwise the bare response; without error_callback no rejection handler is
// attached.
std::string channel_fetch_script(std::string_view channel_fetch_key, std::uint32_t data_id,
                                 std::uint32_t then_callback, const std::int64_t* index,
                                 const std::uint32_t* error_callback) {
    const std::string value =
        index ? "{message: response, index: " + std::to_string(*index) + "}" : "response";
    std::string script = "(function () { var I = " + object() + "; I.invoke(" +
                         js_string(channel_fetch_key) + ", null, {headers: {" +
                         js_string(kChannelIdHeader) + ": " + js_string(std::to_string(data_id)) +
                         "}}).then(function (response) { I.runCallback(" +
                         std::to_string(then_callback) + ", " + value + "); }";
    if (error_callback)
        script += ", function (e) { I.runCallback(" + std::to_string(*error_callback) + ", e); }";
    script += "); })();";
    return script;
}

std::string console_error_script(std::string_view reason) {
    return "console.error(" + js_string(reason) + ");";
}

}  // namespace zv::bridge
