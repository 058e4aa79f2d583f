#pragma once
// Typed readers for the members of a call's JSON object arguments, with the
// error texts pages see (see commands.hpp for the base readers).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/commands.hpp"

namespace zv::bridge {

Result<std::string> string_arg(const Payload& args, const CommandContext& ctx,
                               std::string_view key);
Result<std::uint32_t> u32_arg(const Payload& args, const CommandContext& ctx, std::string_view key);
Result<bool> bool_arg(const Payload& args, const CommandContext& ctx, std::string_view key);
// A finite number.
Result<double> number_arg(const Payload& args, const CommandContext& ctx, std::string_view key);
// The same, with nothing for an absent or null member and an error for a
// member of the wrong type.
Result<std::optional<std::string>> optional_string_arg(const Payload& args,
                                                       const CommandContext& ctx,
                                                       std::string_view key);
Result<std::optional<bool>> optional_bool_arg(const Payload& args, const CommandContext& ctx,
                                              std::string_view key);

}  // namespace zv::bridge
