#include "platform/menu_label.hpp"

namespace zv::platform {

std::string label_with_first_letter(std::string_view name) {
    std::string out;
    if (!name.empty()) out += '&';
    for (char c : name) {
        if (c == '&') out += '&';
        out += c;
    }
    return out;
}

std::string gtk_mnemonic(std::string_view label) {
    std::string out;
    for (std::size_t i = 0; i < label.size(); ++i) {
        const char c = label[i];
        if (c == '_') {
            out += "__";
        } else if (c != '&') {
            out += c;
        } else if (i + 1 < label.size()) {
            // "&&" is an ampersand; '&' before anything else marks that letter.
            out += label[i + 1] == '&' ? '&' : '_';
            if (label[i + 1] == '&') ++i;
        }
    }
    return out;
}

}  // namespace zv::platform
