#pragma once
// application/x-www-form-urlencoded: parse and serialise ("+" for space).
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zv::url {

using FormPairs = std::vector<std::pair<std::string, std::string>>;

FormPairs form_urlencoded_parse(std::string_view input);
std::string form_urlencoded_serialize(const FormPairs& pairs);

}  // namespace zv::url
