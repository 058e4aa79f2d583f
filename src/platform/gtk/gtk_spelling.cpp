// Spell checking in text fields, in the user's languages.
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "platform/gtk/gtk_internal.hpp"
#include "platform/spelling_languages.hpp"

namespace zv::platform::gtk {

namespace {

// Where Debian's hunspell dictionaries (hunspell-en-us, ...) go; the engine's
// spell checker (Enchant) reads them from there.
bool has_dictionary(std::string_view language) {
    const std::string file = std::string(language) + ".dic";
    for (const char* dir :
         {"/usr/share/hunspell", "/usr/share/myspell", "/usr/share/myspell/dicts"}) {
        std::error_code ec;
        if (std::filesystem::exists(std::filesystem::path(dir) / file, ec)) return true;
    }
    return false;
}

}  // namespace

void enable_spell_checking(WebKitWebContext* context) {
    std::vector<std::string> names;
    for (const gchar* const* n = g_get_language_names(); n && *n; ++n) names.emplace_back(*n);
    const auto languages = spelling_languages(names, has_dictionary);
    if (languages.empty()) return;
    std::vector<const gchar*> list;
    for (const auto& l : languages) list.push_back(l.c_str());
    list.push_back(nullptr);
    webkit_web_context_set_spell_checking_languages(context, list.data());
    webkit_web_context_set_spell_checking_enabled(context, TRUE);
}

}  // namespace zv::platform::gtk
