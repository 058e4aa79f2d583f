/*
 * Builds the shell's page as one HTML string and decides how much of an address may be shown or
 * linked. render_shell_page takes fixed wording from words_for, adds the escaped reason and
 * address, then the retry note and the button where the page kind and the address allow them. The
 * styles are inlined, so the page needs no second request for them. Nothing here keeps state
 * between calls.
 */
#include "recovery/shell_page.hpp"

#include <string_view>

#include "support/text.hpp"
#include "url/url.hpp"

namespace zv::recovery {

namespace {

// The look of the hosted app: its colours, type and cards, without loading anything.
constexpr std::string_view kStyle = R"(
:root { --ink:#1d2433; --muted:#667085; --line:#e4e7ec; --brand:#4f46e5; --bg:#f7f8fb; }
* { box-sizing: border-box; }
html, body { height:100%; }
body { margin:0; font:14px/1.5 system-ui, -apple-system, "Segoe UI", sans-serif; color:var(--ink);
       background:var(--bg); display:flex; flex-direction:column; }
header { display:flex; align-items:center; padding:14px 24px; background:#fff;
         border-bottom:1px solid var(--line); }
header .logo { font-weight:700; font-size:18px; color:var(--brand); letter-spacing:.3px; }
main { flex:1; display:flex; align-items:flex-start; justify-content:center; padding:64px 24px; }
.card { background:#fff; border:1px solid var(--line); border-radius:12px; padding:28px 32px;
        max-width:560px; width:100%; }
.card.short { padding:18px 20px; }
h1 { margin:0 0 10px; font-size:20px; }
p { margin:0 0 12px; }
.address { font:13px/1.4 ui-monospace, "DejaVu Sans Mono", monospace; color:var(--muted);
           background:var(--bg); border:1px solid var(--line); border-radius:8px; padding:8px 10px;
           overflow-wrap:anywhere; }
.note { color:var(--muted); font-size:13px; }
.button { display:inline-block; margin-top:8px; padding:9px 16px; border-radius:8px; border:0;
          background:var(--brand); color:#fff; font:inherit; text-decoration:none; }
)";

// The views point at string literals, so a returned Words stays valid after words_for ends.
struct Words {
    std::string_view title, heading, button;
};

Words words_for(ShellPage::Kind kind) {
    switch (kind) {
        case ShellPage::Kind::Unreachable:
            return {"Zorvane can't reach its service", "Zorvane can't reach its service",
                    "Try again"};
        case ShellPage::Kind::NotLoaded:
            return {"This page could not be loaded", "This page could not be loaded", "Try again"};
        case ShellPage::Kind::Crashed:
            return {"This page stopped working", "This page stopped working", "Reload"};
        case ShellPage::Kind::Short:
            break;
    }
    // Short ends up here; its empty button text goes unused because render_shell_page adds the
    // button to full pages alone.
    return {"This page could not be opened", "This page could not be opened", ""};
}

// Whole minutes are written as minutes, everything else as seconds: 60 gives "1 minute", 120 gives
// "2 minutes", but 90 stays "90 seconds".
void append_retry_note(std::string& out, std::chrono::seconds in) {
    const auto n = in.count();
    out += "<p class=\"note\" id=\"retry\">Zorvane tries again by itself in ";
    if (n >= 60 && n % 60 == 0) {
        out += std::to_string(n / 60);
        out += n == 60 ? " minute" : " minutes";
    } else {
        out += std::to_string(n);
        out += n == 1 ? " second" : " seconds";
    }
    out += ", and at once when the network comes back.</p>\n";
}

}  // namespace

// Text that does not parse counts as no link, so the page then has no button.
bool is_retry_link(const std::string& address) {
    auto parsed = url::Url::parse(address);
    return parsed && (parsed->scheme() == "https" || parsed->scheme() == "http");
}

std::string address_for_log(const std::string& address) {
    auto parsed = url::Url::parse(address);
    if (!parsed) return "(an address that does not parse)";
    // An opaque origin, as a data: address has, is spelled "null"; its path can be the whole
    // content, so the scheme alone is kept.
    if (parsed->origin() == "null") return std::string(parsed->scheme()) + ":…";
    return parsed->origin() + parsed->pathname();
}

std::string render_shell_page(const ShellPage& page) {
    const Words w = words_for(page.kind);
    std::string out;
    out.reserve(4096);
    out += "<!doctype html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
    out += "<meta name=\"color-scheme\" content=\"light\">\n<title>";
    out += w.title;
    out += "</title>\n<style>";
    out += kStyle;
    out += "</style>\n</head>\n<body>\n";
    const bool full = page.kind != ShellPage::Kind::Short;
    if (full) out += "<header><span class=\"logo\">Zorvane</span></header>\n";
    out += "<main>\n<section class=\"card";
    out += full ? "\">\n" : " short\">\n";
    out += "<h1>";
    out += w.heading;
    out += "</h1>\n<p id=\"reason\">";
    // Reason and address are escaped because they come from the caller; the title, heading and
    // style are constants of this file and go in as they are.
    text::append_html_escaped(out, page.reason);
    out += "</p>\n";
    if (!page.address.empty()) {
        out += "<p class=\"address\" id=\"address\">";
        text::append_html_escaped(out, page.address);
        out += "</p>\n";
    }
    // A short page drops the note even when retry_in is set.
    if (full && page.retry_in) append_retry_note(out, *page.retry_in);
    if (full && is_retry_link(page.address)) {
        out += "<a class=\"button\" id=\"retry-button\" href=\"";
        // The address sits in a quoted attribute here, so a raw quote in it would end the href
        // early.
        text::append_html_escaped(out, page.address);
        out += "\">";
        out += w.button;
        out += "</a>\n";
    }
    out += "</section>\n</main>\n</body>\n</html>\n";
    return out;
}

}  // namespace zv::recovery
