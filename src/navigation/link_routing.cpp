/*
 * Builds the click-handling script as text, with the host lists from hosts.cpp written into it as
 * JavaScript literals. LinkRoutingScript turns exact names into arrays through js_string_list and
 * the two domain suffixes into patterns through js_suffix_regex, so the page tests hosts by the
 * same names as the native code. The finished script first decides whether it applies to the page,
 * then installs one click listener.
 */
#include "navigation/link_routing.hpp"

#include <cstdio>

namespace zv::navigation {

std::string js_string_literal(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\v':
                out += "\\v";
                break;
            default:
                if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned char>(c));
                    out += buf;
                } else {
                    out += c;
                }
        }
    }
    out += '"';
    return out;
}

std::string js_string_list(const std::vector<std::string>& items) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += ',';
        out += js_string_literal(items[i]);
    }
    return out;
}

std::string js_suffix_regex(std::string_view suffix) {
    // ".whop.com" becomes /\.whop\.com$/; the end anchor keeps "a.whop.com.example.org" from
    // matching.
    std::string out = "/";
    for (const char c : suffix) {
        // Every character with a meaning in a pattern is taken literally; a host
        // suffix in practice only has dots.
        if (std::string_view("\\^$.|?*+()[]{}/").find(c) != std::string_view::npos) out += '\\';
        out += c;
    }
    out += "$/";
    return out;
}

std::optional<std::string> LinkRoutingScript(const HomeUrl& home) {
    if (!home) return std::nullopt;
    const std::string payment = js_suffix_regex(PaymentDomainSuffix);
    const std::string database = js_suffix_regex(DatabaseServiceSuffix);
    std::string s;
    s += "(function () {\n";
    s += "  var own = [" + js_string_list(OwnHosts(home)) + "];\n";
    // Own hosts include the payment hosts, so the listener also runs on checkout pages, but not on
    // sign-in or database service pages.
    s += "  if (window.top !== window || (own.indexOf(location.host) < 0 && !" + payment +
         ".test(location.host))) return;\n";
    s += "  var inside = [" + js_string_list(InsideHosts(home)) + "];\n";
    s += "  document.addEventListener(\"click\", function (e) {\n";
    // Clicks with another button or a modifier key keep the browser's own behaviour.
    s += "    if (e.button !== 0 || e.metaKey || e.ctrlKey || e.shiftKey || e.altKey) return;\n";
    // The click may land on an element nested in the link, so the nearest enclosing link is looked
    // up; targets without closest are ignored.
    s += "    var a = e.target && e.target.closest ? e.target.closest(\"a[href]\") : null;\n";
    s += "    if (!a) return;\n";
    s += "    var u; try { u = new URL(a.href, location.href); } catch (_) { return; }\n";
    s += "    if (u.protocol === \"mailto:\" || (u.protocol === \"https:\" && "
         "inside.indexOf(u.host) < 0 && !" +
         database + ".test(u.host) && !" + payment + ".test(u.host))) {\n";
    s += "      e.preventDefault(); e.stopPropagation(); window.open(u.href, \"_blank\");\n";
    s += "    }\n";
    // The true argument listens in the capture phase, so this runs before handlers on the link
    // itself, and stopPropagation keeps the click from reaching them.
    s += "  }, true);\n";
    s += "})();";
    return s;
}

}  // namespace zv::navigation
