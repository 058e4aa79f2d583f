#pragma once
// The scripts the bridge injects into every page, and the scripts it
// evaluates in a page to answer calls, deliver events and feed channels.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "navigation/hosts.hpp"

namespace zv::bridge {

// The global object page script reaches the bridge through.
inline constexpr std::string_view kBridgeObject = "window.__ZORVANE_INTERNALS__";

// The script world of the bridge's carrier, the one script that holds the
// invoke key: page script shares the document with it and nothing else.
inline constexpr std::string_view kCarrierWorld = "zorvane-carrier";
// The document events the page's side of the transport and the carrier hand
// calls and answers over with (page script can see both; neither is secret).
inline constexpr std::string_view kCallEvent = "zorvane-call";
inline constexpr std::string_view kAnswerEvent = "zorvane-answer";

struct ScriptValues {
    std::string os_name = "linux";
    std::string local_scheme{navigation::LocalContentScheme};
    std::string request_scheme = "ipc";
    std::string message_handler = "zorvane";
    std::string invoke_key;
    std::string channel_fetch_key;
};

// In injection order: marker and bridge object, page metadata, transport
// selection, transport, core, events, then the families' scripts (each wrapped
// as "(function () { ... })();").
std::vector<std::string> page_scripts(const ScriptValues& values);
// The scripts of the carrier's world (kCarrierWorld), injected into every
// top-level document beside the page scripts: the carrier, which alone holds
// the invoke key.
std::vector<std::string> carrier_scripts(const ScriptValues& values);

// Hands a document its labels and the token its posted messages carry. Page
// script can read and run this text, so it holds nothing secret.
std::string metadata_script(std::string_view window_label, std::string_view webview_label,
                            std::string_view view_token);
// Runs page callback `id` with `value_literal` (a JavaScript expression; JSON
// text keeps the script in the form the engine runs without compiling).
std::string run_callback_script(std::uint32_t id, std::string_view value_literal);
// Hands `bytes` to the call that is waiting under bulk `token` (32 hex
// digits), as Base64 text in one JSON literal: the form the engine reads as
// data. Only the document that made the token has a call waiting for it.
std::string bulk_script(std::string_view token, std::span<const std::uint8_t> bytes);
// Delivers an event to the given [listener id, callback id] pairs.
std::string event_dispatch_script(
    std::string_view event_name, std::string_view payload_json,
    const std::vector<std::pair<std::uint32_t, std::uint32_t>>& listeners);
// Fetches stored channel data `data_id` and hands it to `then_callback`, as
// { message, index } when `index` is given, as the bare value otherwise; a
// failure goes to `error_callback` when there is one.
std::string channel_fetch_script(std::string_view channel_fetch_key, std::uint32_t data_id,
                                 std::uint32_t then_callback, const std::int64_t* index,
                                 const std::uint32_t* error_callback);
// Reports an unreadable message in the page's console.
std::string console_error_script(std::string_view reason);

}  // namespace zv::bridge
