/*
 * Reads typed members from a call's arguments, turning a missing or mistyped one into an error
 * that names the command and key. The required readers look the member up through required_arg and
 * then check its type; the optional ones test for presence first and leave the rest to their
 * required counterpart.
 */
#include "bridge/args.hpp"

#include <cmath>

namespace zv::bridge {

Result<std::string> string_arg(const Payload& args, const CommandContext& ctx,
                               std::string_view key) {
    auto v = required_arg(args, ctx.command, key);
    if (!v) return std::unexpected(v.error());
    if (!(*v)->is_string())
        return std::unexpected(invalid_args(ctx.command, key, "expected a string"));
    return (*v)->get<std::string>();
}

Result<std::uint32_t> u32_arg(const Payload& args, const CommandContext& ctx,
                              std::string_view key) {
    auto v = required_arg(args, ctx.command, key);
    if (!v) return std::unexpected(v.error());
    // The JSON library stores 5 as unsigned, -5 as signed and 5.0 as floating point, so the last
    // two are refused. Comparing as 64 bits comes before the cast, which would turn 4294967296
    // into 0.
    if (!(*v)->is_number_unsigned() || (*v)->get<std::uint64_t>() > 0xFFFFFFFFull)
        return std::unexpected(
            invalid_args(ctx.command, key, "expected an unsigned 32-bit number"));
    return static_cast<std::uint32_t>((*v)->get<std::uint64_t>());
}

Result<bool> bool_arg(const Payload& args, const CommandContext& ctx, std::string_view key) {
    auto v = required_arg(args, ctx.command, key);
    if (!v) return std::unexpected(v.error());
    // No conversion is made: 1 and "true" are both refused.
    if (!(*v)->is_boolean())
        return std::unexpected(invalid_args(ctx.command, key, "expected a boolean"));
    return (*v)->get<bool>();
}

Result<double> number_arg(const Payload& args, const CommandContext& ctx, std::string_view key) {
    auto v = required_arg(args, ctx.command, key);
    if (!v) return std::unexpected(v.error());
    // Integers count as numbers too, so 2 is returned as 2.0.
    if (!(*v)->is_number() || !std::isfinite((*v)->get<double>()))
        return std::unexpected(invalid_args(ctx.command, key, "expected a finite number"));
    return (*v)->get<double>();
}

Result<std::optional<std::string>> optional_string_arg(const Payload& args,
                                                       const CommandContext& ctx,
                                                       std::string_view key) {
    // optional_arg also yields null for a raw payload or arguments that are not an object, so
    // those give an empty result here, where string_arg alone would give an error.
    if (!optional_arg(args, key)) return std::optional<std::string>{};
    auto s = string_arg(args, ctx, key);
    if (!s) return std::unexpected(s.error());
    return std::optional<std::string>(std::move(*s));
}

Result<std::optional<bool>> optional_bool_arg(const Payload& args, const CommandContext& ctx,
                                              std::string_view key) {
    if (!optional_arg(args, key)) return std::optional<bool>{};
    auto b = bool_arg(args, ctx, key);
    if (!b) return std::unexpected(b.error());
    return std::optional<bool>(*b);
}

}  // namespace zv::bridge
