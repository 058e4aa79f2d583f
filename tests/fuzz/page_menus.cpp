// Fuzz target for the model of the menus pages build: any sequence of page
// operations (make, insert, remove, show) keeps the model acyclic and within
// its nesting bound, and showing a menu never walks past its bounds.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

#include "families/menu_model.hpp"

namespace {

using zv::families::MenuKind;
using zv::families::MenuLimits;
using zv::families::MenuNode;

// Longest path from `node` down, or past the bound when the model broke it.
std::size_t depth(const MenuNode& node, std::size_t level) {
    if (level > MenuLimits::kMaxDepth + 1) return level;
    std::size_t d = level;
    for (const auto& child : node.items()) d = std::max(d, depth(*child, level + 1));
    return d;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::shared_ptr<MenuNode>> pool;
    std::size_t at = 0;
    auto next = [&]() -> std::uint8_t { return at < size ? data[at++] : 0; };
    while (at < size) {
        const std::uint8_t op = next() % 5;
        if (op == 0 || pool.empty()) {
            const auto kind = static_cast<MenuKind>(next() % 6);
            if (pool.size() < 64) pool.push_back(zv::families::make_menu_node(kind, "x"));
            continue;
        }
        auto& a = pool[next() % pool.size()];
        auto& b = pool[next() % pool.size()];
        switch (op) {
            case 1: {
                std::vector<std::shared_ptr<MenuNode>> items(1 + next() % 3, b);
                (void)a->insert(next(), items);
                break;
            }
            case 2:
                (void)a->remove_at(next() % 4);
                break;
            case 3:
                (void)zv::families::page_menu_snapshot(*a);
                (void)a->find("x");
                break;
            case 4:
                a = zv::families::make_menu_node(static_cast<MenuKind>(next() % 6), "y");
                break;
        }
        for (const auto& node : pool)
            if (depth(*node, 1) > MenuLimits::kMaxDepth) std::abort();
    }
    return 0;
}
