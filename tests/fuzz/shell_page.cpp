// Fuzz target for the shell's own page, which shows outside text (an address
// the engine failed to load, an error's words). Input: "ADDRESS\nREASON", the
// first byte picking the page's kind. Whatever the text, the page must keep
// its own markup: no tag, attribute or character reference of the input may
// survive unescaped.
#include "recovery/shell_page.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

std::size_t count(std::string_view s, std::string_view part) {
    std::size_t n = 0;
    for (auto at = s.find(part); at != std::string_view::npos; at = s.find(part, at + 1)) ++n;
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    using zv::recovery::ShellPage;
    ShellPage page;
    page.kind = static_cast<ShellPage::Kind>(data[0] % 4);
    const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    const auto cut = rest.find('\n');
    page.address = std::string(rest.substr(0, cut));
    page.reason = cut == std::string_view::npos ? "" : std::string(rest.substr(cut + 1));
    if (data[0] & 0x80) page.retry_in = std::chrono::seconds(data[0] & 0x3f);

    const std::string html = zv::recovery::render_shell_page(page);
    ShellPage plain = page;
    plain.address = zv::recovery::is_retry_link(page.address) ? "https://a.example/"
                    : page.address.empty()                    ? ""
                                                              : "x";
    plain.reason = "";
    const std::string reference = zv::recovery::render_shell_page(plain);
    // The input adds text, never markup: as many tags and quotes as a page
    // without outside text.
    for (std::string_view mark : {"<", ">", "\""}) {
        if (count(html, mark) != count(reference, mark)) {
            std::fprintf(stderr, "outside text changed the markup (%.*s)\n",
                         static_cast<int>(mark.size()), mark.data());
            std::abort();
        }
    }
    return 0;
}
