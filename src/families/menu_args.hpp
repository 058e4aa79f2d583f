#pragma once
// Reading the menus and items a call names: `{rid, kind}` members or
// `[rid, kind]` pairs, looked up in the caller's own resource table.
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <vector>

#include "bridge/commands.hpp"
#include "families/menu_model.hpp"

namespace zv::families {

// A string member's value, at most `limit` bytes.
Result<std::string> menu_text_value(const bridge::CommandContext& ctx, std::string_view key,
                                    const nlohmann::json& value, std::size_t limit);
// The picture of an image resource named by its id.
Result<platform::RgbaImage> icon_image_value(const bridge::CommandContext& ctx,
                                             std::string_view key, const nlohmann::json& value);

// One `[rid, kind]` pair; a kind that is not the resource's is "not found".
Result<std::shared_ptr<MenuNode>> item_ref(const bridge::CommandContext& ctx, std::string_view key,
                                           const nlohmann::json& value);
// A list of pairs (at most MenuLimits::kMaxItems), or a single pair.
Result<std::vector<std::shared_ptr<MenuNode>>> item_refs(const bridge::CommandContext& ctx,
                                                         std::string_view key,
                                                         const nlohmann::json& value);

// The `rid` and `kind` members of the arguments, for what the command does:
Result<std::shared_ptr<MenuNode>> menu_ref(const bridge::CommandContext& ctx,
                                           const bridge::Payload& args);  // Menu or Submenu
Result<std::shared_ptr<MenuNode>> item_or_submenu_ref(const bridge::CommandContext& ctx,
                                                      const bridge::Payload& args);  // not Menu
Result<std::shared_ptr<MenuNode>> check_ref(const bridge::CommandContext& ctx,
                                            const bridge::Payload& args);
// Items that take a shortcut: MenuItem, Check, Icon.
Result<std::shared_ptr<MenuNode>> accelerated_ref(const bridge::CommandContext& ctx,
                                                  const bridge::Payload& args);
Result<std::shared_ptr<MenuNode>> icon_ref(const bridge::CommandContext& ctx,
                                           const bridge::Payload& args);
Result<std::shared_ptr<MenuNode>> popup_ref(const bridge::CommandContext& ctx,
                                            const bridge::Payload& args);  // Menu or Submenu
// A menu named by `rid` alone (its kind must be Menu).
Result<std::shared_ptr<MenuNode>> top_menu_ref(const bridge::CommandContext& ctx,
                                               const bridge::Payload& args);

// An optional `{"x", "y"}` member in physical pixels.
Result<std::optional<platform::PhysicalPosition>> position_arg(const bridge::CommandContext& ctx,
                                                               const bridge::Payload& args,
                                                               std::string_view key);

}  // namespace zv::families

// In a command handler, as statements: `target` (a declaration such as
// `auto x`, or something to assign) takes the value of a Result, or the
// handler answers its error on `reply` and returns. More than one statement:
// give it braces under an `if`.
#define ZV_LET_NAME_(line) zv_let_result_##line
#define ZV_LET_NAME(line) ZV_LET_NAME_(line)
#define ZV_LET(target, expr)                                                     \
    auto ZV_LET_NAME(__LINE__) = (expr);                                         \
    if (!ZV_LET_NAME(__LINE__))                                                  \
        return reply(std::unexpected(std::move(ZV_LET_NAME(__LINE__).error()))); \
    target = std::move(*ZV_LET_NAME(__LINE__))

// In a command handler: a Result that must hold, or the handler answers its
// error on `reply` and returns.
#define ZV_CHECK(expr)                                                         \
    do {                                                                       \
        if (auto zv_check_result = (expr); !zv_check_result)                   \
            return reply(std::unexpected(std::move(zv_check_result.error()))); \
    } while (false)
