/*
 * Splits a form-encoded string into an ordered list of name and value pairs and joins such a list
 * back into text, keeping duplicates; escapes and UTF-8 repair come from the percent-encoding
 * helpers.
 */
#include "url/form_urlencoded.hpp"

#include "url/percent_encoding.hpp"

namespace zv::url {

FormPairs form_urlencoded_parse(std::string_view input) {
    FormPairs pairs;
    std::size_t start = 0;
    // A trailing "&" leaves start equal to the size, which gives one last empty sequence to skip:
    // "a=1&&b&" yields (a, 1) and (b, empty).
    while (start <= input.size()) {
        std::size_t end = input.find('&', start);
        if (end == std::string_view::npos) end = input.size();
        const std::string_view sequence = input.substr(start, end - start);
        start = end + 1;
        if (sequence.empty()) continue;
        const std::size_t eq = sequence.find('=');
        std::string name(sequence.substr(0, eq));
        std::string value(eq == std::string_view::npos ? std::string_view{}
                                                       : sequence.substr(eq + 1));
        // This has to come before decoding, so that a literal plus becomes a space while "%2B"
        // still decodes to a plus.
        for (char& c : name) {
            if (c == '+') c = ' ';
        }
        for (char& c : value) {
            if (c == '+') c = ' ';
        }
        // Decoded bytes that are not UTF-8 read as U+FFFD, as a UTF-8 decoder would.
        auto decode = [](const std::string& raw) {
            std::string decoded = percent_decode(raw);
            std::string repaired;
            return repair_utf8(decoded, repaired) ? repaired : decoded;
        };
        pairs.emplace_back(decode(name), decode(value));
    }
    return pairs;
}

std::string form_urlencoded_serialize(const FormPairs& pairs) {
    std::string out;
    for (const auto& [name, value] : pairs) {
        // Works as the first-pair test because a pair writes at least its "=".
        if (!out.empty()) out += '&';
        percent_encode_append(out, name, EncodeSet::form_urlencoded, true);
        out += '=';
        percent_encode_append(out, value, EncodeSet::form_urlencoded, true);
    }
    return out;
}

}  // namespace zv::url
