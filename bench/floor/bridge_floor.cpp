// The floor the shell's page bridge is measured against: a bare WebKitGTK
// program that loads a page and answers its calls natively with the least
// work the engine allows, and nothing of the shell (no key checks, no
// permission table, no JSON reading).
//
//   bridge_floor URL scheme    calls go as POSTs to ipc://localhost/<command>;
//                              the handler reads the body and answers a fixed JSON
//   bridge_floor URL message   calls go as posted texts; the handler answers by
//                              evaluating a fixed script
//
// Two more message modes tell what the text of an answer script costs the
// engine (it compiles every text it has not seen before):
//   message-varying            the answer script names a fresh random callback
//                              id, as a real bridge's answers do
//   message-one                a fresh text too, as one JSON literal { id, value }
//                              in a call of a dotted name: the form the engine runs
//                              without compiling, which the shell's answers take
//   message-args               the answer is a fixed function body called with
//                              the id and the answer's JSON text as arguments
//                              (webkit_web_view_call_async_javascript_function)
//   message-scripts PAGE CARRIER
//                              the page runs the shell's own scripts, as
//                              build/bench/page_scripts prints them (the message
//                              handler named "floor"), installed as the shell
//                              installs them: PAGE in the page's world, CARRIER
//                              in a script world of its own, the message handler
//                              registered in that world only; both in the top
//                              frame at document start. The request scheme is
//                              left unregistered, as in the shell run without it,
//                              so the carrier's first call fails there and every
//                              call goes by message. The handler reads the call's
//                              callback id from the posted text and answers by
//                              evaluating the shell's answer call, so the page's
//                              side of the bridge is the shell's and the native
//                              side does the least
//   scheme-scripts PAGE CARRIER
//                              the same scripts on the request scheme (they name
//                              it "ipc"), answered as in scheme mode; the message
//                              handler is registered in the carrier's world as
//                              the shell registers it
//
// And two modes for bulk bytes (bench/fetch_page.py):
//   bridge_floor URL bulk      every request to ipc://localhost/ is answered
//                              with 4 MiB of bytes already in memory: the floor
//                              of any answer the request scheme carries
//   bridge_floor URL bulk-script
//                              every posted message is answered by evaluating
//                              one script that carries 4 MiB as Base64 text,
//                              encoded once beforehand, as the shell's large
//                              byte answers travel; the page decodes it
//
// Either way the page sees `window.__FLOOR_INVOKE__(command, args)` returning
// a promise of the answer, installed before any page script runs. The request
// and the message carry what the shell's own scripts send (the same headers,
// so the engine's CORS work is the same), and the answer is the one the shell
// gives for quz_update_status. bench/bridge_roundtrip.py runs it beside the shell.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr char kAnswer[] = R"({"state":"none","version":null})";

// Every call names a bulk token, as the shell's page does from a top frame: a
// fixed prefix and a count, 32 hex digits.
constexpr char kSchemeInvoke[] = R"JS(
(function () {
  'use strict';
  let count = 0;
  window.__FLOOR_INVOKE__ = function (cmd, payload) {
    count = (count + 1) >>> 0;
    return fetch('ipc://localhost/' + encodeURIComponent(cmd), {
      method: 'POST',
      body: JSON.stringify(payload === undefined ? {} : payload),
      headers: {'Content-Type': 'application/json', 'Zorvane-Callback': '1', 'Zorvane-Error': '2',
                'zorvane-bulk': '0123456789abcdef01234567' + ('0000000' + count.toString(16)).slice(-8),
                'Zorvane-Invoke-Key': '00000000000000000000'}
    }).then(function (r) { return r.json(); });
  };
})();
)JS";

// Calls are answered in order, so the answer script needs no call id.
constexpr char kMessageInvoke[] = R"JS(
(function () {
  'use strict';
  const waiting = [];
  const handler = window.webkit.messageHandlers.floor;
  const parse = JSON.parse;
  window.__FLOOR_ANSWER__ = function (value) { waiting.shift()(value); };
  window.__FLOOR_ANSWER_ID__ = function (id, value) { waiting.shift()(value); };
  window.__FLOOR_ANSWER_TEXT__ = function (id, text) { waiting.shift()(parse(text)); };
  window.__FLOOR_ANSWER_ONE__ = function (answer) { waiting.shift()(answer.value); };
  window.__FLOOR_BULK__ = function (answer) {
    waiting.shift()(Uint8Array.fromBase64(answer.data).buffer);
  };
  window.__FLOOR_INVOKE__ = function (cmd, payload) {
    return new Promise(function (resolve) {
      waiting.push(resolve);
      handler.postMessage('{"cmd":' + JSON.stringify(cmd) + ',"callback":1,"error":2,"payload":' +
                          JSON.stringify(payload === undefined ? {} : payload) +
                          ',"invokeKey":"00000000000000000000"}');
    });
  };
})();
)JS";

constexpr char kAnswerScript[] = R"(window.__FLOOR_ANSWER__({"state":"none","version":null});)";

void finish(WebKitURISchemeRequest* request, guint status, const char* body, gsize size,
            const char* type = "application/json") {
    GInputStream* stream =
        g_memory_input_stream_new_from_data(body, static_cast<gssize>(size), nullptr);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
    webkit_uri_scheme_response_set_status(response, status, nullptr);
    webkit_uri_scheme_response_set_content_type(response, type);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    // Named among the headers too, as the shell does: its page scripts read it there.
    soup_message_headers_append(headers, "Content-Type", type);
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", "*");
    soup_message_headers_append(headers, "Access-Control-Allow-Headers", "*");
    soup_message_headers_append(headers, "Access-Control-Allow-Methods", "POST, OPTIONS");
    soup_message_headers_append(headers, "Access-Control-Expose-Headers", "Zorvane-Response");
    soup_message_headers_append(headers, "Zorvane-Response", "ok");
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

void on_scheme(WebKitURISchemeRequest* request, gpointer) {
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    if (method && std::strcmp(method, "OPTIONS") == 0) return finish(request, 200, "", 0);
    if (GInputStream* body = webkit_uri_scheme_request_get_http_body(request)) {
        char buffer[4096];
        while (g_input_stream_read(body, buffer, sizeof buffer, nullptr, nullptr) > 0) {
        }
        g_object_unref(body);
    }
    finish(request, 200, kAnswer, sizeof kAnswer - 1);
}

// What the bulk mode answers: one block of the size the fetch family hands a
// page per read.
constexpr gsize kBulkBytes = 4 << 20;

void on_bulk(WebKitURISchemeRequest* request, gpointer) {
    static const std::vector<char> block(kBulkBytes, 'x');
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    if (method && std::strcmp(method, "OPTIONS") == 0) return finish(request, 200, "", 0);
    finish(request, 200, block.data(), block.size(), "application/octet-stream");
}

// The script world the shell's carrier runs in (the floor's own name for it).
constexpr char kCarrierWorld[] = "floor-carrier";

enum class Answering { Fixed, Varying, OneLiteral, Arguments, PageScripts, BulkScript };
Answering g_answering = Answering::Fixed;

void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto* view = WEBKIT_WEB_VIEW(data);
    switch (g_answering) {
        case Answering::Fixed:
            webkit_web_view_evaluate_javascript(view, kAnswerScript, -1, nullptr, nullptr, nullptr,
                                                nullptr, nullptr);
            break;
        case Answering::BulkScript: {
            static const std::string script = [] {
                const std::vector<guchar> block(kBulkBytes, 'x');
                gchar* text = g_base64_encode(block.data(), block.size());
                std::string out =
                    std::string("window.__FLOOR_BULK__({\"data\":\"") + text + "\"});";
                g_free(text);
                return out;
            }();
            webkit_web_view_evaluate_javascript(view, script.data(),
                                                static_cast<gssize>(script.size()), nullptr,
                                                nullptr, nullptr, nullptr, nullptr);
            break;
        }
        case Answering::Varying: {
            char script[128];
            const int n =
                std::snprintf(script, sizeof script, "window.__FLOOR_ANSWER_ID__(%u, %s);",
                              g_random_int(), kAnswer);
            webkit_web_view_evaluate_javascript(view, script, n, nullptr, nullptr, nullptr, nullptr,
                                                nullptr);
            break;
        }
        case Answering::OneLiteral: {
            char script[160];
            const int n = std::snprintf(script, sizeof script,
                                        "window.__FLOOR_ANSWER_ONE__({\"id\":%u,\"value\":%s});",
                                        g_random_int(), kAnswer);
            webkit_web_view_evaluate_javascript(view, script, n, nullptr, nullptr, nullptr, nullptr,
                                                nullptr);
            break;
        }
        case Answering::PageScripts: {
            JSCValue* value = webkit_javascript_result_get_js_value(result);
            char* text = jsc_value_to_string(value);
            const char* at = std::strstr(text, "\"callback\":");
            const unsigned long id = at ? std::strtoul(at + 11, nullptr, 10) : 0;
            g_free(text);
            char script[160];
            const int n = std::snprintf(
                script, sizeof script,
                "window.__ZORVANE_INTERNALS__.answer({\"id\":%lu,\"value\":%s});", id, kAnswer);
            webkit_web_view_evaluate_javascript(view, script, n, nullptr, nullptr, nullptr, nullptr,
                                                nullptr);
            break;
        }
        case Answering::Arguments: {
            GVariantBuilder args;
            g_variant_builder_init(&args, G_VARIANT_TYPE("a{sv}"));
            g_variant_builder_add(&args, "{sv}", "id", g_variant_new_uint32(g_random_int()));
            g_variant_builder_add(&args, "{sv}", "text", g_variant_new_string(kAnswer));
            webkit_web_view_call_async_javascript_function(
                view, "window.__FLOOR_ANSWER_TEXT__(id, text);", -1, g_variant_builder_end(&args),
                nullptr, nullptr, nullptr, nullptr, nullptr);
            break;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    const char* mode = argc >= 3 ? argv[2] : "";
    std::string page_scripts;
    std::string carrier_scripts;
    const bool scheme_scripts = std::strcmp(mode, "scheme-scripts") == 0;
    const bool shell_scripts = std::strcmp(mode, "message-scripts") == 0 || scheme_scripts;
    if (shell_scripts) {
        gchar* page = nullptr;
        gchar* carrier = nullptr;
        if (argc != 5 || !g_file_get_contents(argv[3], &page, nullptr, nullptr) ||
            !g_file_get_contents(argv[4], &carrier, nullptr, nullptr)) {
            std::fprintf(stderr,
                         "bridge_floor: %s needs the page world's and the carrier's script files\n",
                         mode);
            g_free(page);
            return 2;
        }
        page_scripts = page;
        carrier_scripts = carrier;
        g_free(page);
        g_free(carrier);
        // A call the carrier sends by message (on the request scheme, only
        // once the scheme failed) is answered as the shell answers it.
        g_answering = Answering::PageScripts;
    }
    if (std::strcmp(mode, "bulk-script") == 0) g_answering = Answering::BulkScript;
    if (std::strcmp(mode, "message-varying") == 0) g_answering = Answering::Varying;
    if (std::strcmp(mode, "message-args") == 0) g_answering = Answering::Arguments;
    if (std::strcmp(mode, "message-one") == 0) g_answering = Answering::OneLiteral;
    const bool bulk = std::strcmp(mode, "bulk") == 0;
    if (std::strcmp(mode, "scheme") != 0 && std::strcmp(mode, "message") != 0 && !bulk &&
        !shell_scripts && g_answering == Answering::Fixed) {
        std::fprintf(stderr,
                     "usage: bridge_floor URL "
                     "scheme|message|message-varying|message-one|message-args|bulk|bulk-script\n"
                     "       bridge_floor URL message-scripts|scheme-scripts PAGE CARRIER\n");
        return 2;
    }
    const bool scheme = std::strcmp(mode, "scheme") == 0 || bulk || scheme_scripts;

    WebKitWebContext* context = webkit_web_context_get_default();
    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    if (scheme) {
        webkit_web_context_register_uri_scheme(context, "ipc", bulk ? on_bulk : on_scheme, nullptr,
                                               nullptr);
        WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "ipc");
        webkit_security_manager_register_uri_scheme_as_secure(security, "ipc");
    } else if (!shell_scripts) {
        webkit_user_content_manager_register_script_message_handler(ucm, "floor");
    }
    WebKitUserScript* script =
        webkit_user_script_new(shell_scripts ? page_scripts.c_str()
                               : scheme      ? kSchemeInvoke
                                             : kMessageInvoke,
                               WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm, script);
    webkit_user_script_unref(script);
    if (shell_scripts) {
        // As the shell does: the carrier after the page's scripts, in its own
        // world, and only that world sees the message handler, whichever
        // transport carries the calls.
        WebKitUserScript* carrier = webkit_user_script_new_for_world(
            carrier_scripts.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kCarrierWorld, nullptr, nullptr);
        webkit_user_content_manager_add_script(ucm, carrier);
        webkit_user_script_unref(carrier);
        webkit_user_content_manager_register_script_message_handler_in_world(ucm, "floor",
                                                                             kCarrierWorld);
    }

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1024, 768);
    GtkWidget* view = webkit_web_view_new_with_user_content_manager(ucm);
    g_signal_connect(ucm, "script-message-received::floor", G_CALLBACK(on_message), view);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_container_add(GTK_CONTAINER(window), view);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
