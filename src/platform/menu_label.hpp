#pragma once
// How menu titles and item labels mark their access letters, on every
// platform: '&' before the letter ("&View", "Cu&t"); "&&" is one ampersand.
#include <string>
#include <string_view>

namespace zv::platform {

// `name` as a label whose access letter is its first character, any
// ampersand of the name kept as one: "Acme & Co" gives "&Acme && Co".
std::string label_with_first_letter(std::string_view name);

// The label in GTK's mnemonic notation: the access letter after '_', a literal
// underscore doubled. A '&' that ends the label marks nothing and is dropped.
std::string gtk_mnemonic(std::string_view label);

}  // namespace zv::platform
