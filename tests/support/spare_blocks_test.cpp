/*
 * Checks a pool that keeps large byte buffers for reuse: give_back moves a vector in and take
 * hands one out, empty and with enough capacity. Since moving a vector keeps its heap memory, the
 * tests compare data() addresses to tell a reused block from a new one.
 */
#include "support/spare_blocks.hpp"

#include <gtest/gtest.h>

namespace zv::support {
namespace {

constexpr std::size_t kMiB = 1 << 20;

// The block holds some bytes, so a later check for an empty block proves it was cleared. Reserving
// first keeps assign from allocating again.
std::vector<std::uint8_t> block_of(std::size_t capacity, std::size_t filled = 10) {
    std::vector<std::uint8_t> block;
    block.reserve(capacity);
    block.assign(filled, 7);
    return block;
}

TEST(SpareBlocks, HandsAGivenBackBlockOutAgainEmpty) {
    SpareBlocks spares;
    auto block = block_of(4 * kMiB + 1);
    const auto* memory = block.data();
    spares.give_back(std::move(block));
    EXPECT_TRUE(block.empty());
    ASSERT_EQ(spares.spares(), 1u);

    auto again = spares.take(4 * kMiB + 1);
    EXPECT_EQ(again.data(), memory);
    EXPECT_TRUE(again.empty());
    EXPECT_GE(again.capacity(), 4 * kMiB + 1);
    EXPECT_EQ(spares.spares(), 0u);
}

TEST(SpareBlocks, TakesOnlyASpareThatFits) {
    struct Case {
        const char* what;
        std::size_t spare;
        std::size_t wanted;
        bool reused;
    };
    // A spare may be at most twice the request: 4 MiB serves 2 MiB exactly, but not one byte less.
    const Case cases[] = {
        {"same size", 4 * kMiB, 4 * kMiB, true},
        {"larger, up to twice", 4 * kMiB, 2 * kMiB, true},
        {"more than twice the size", 4 * kMiB, 2 * kMiB - 1, false},
        {"too small", 4 * kMiB, 4 * kMiB + 1, false},
        {"a small request never takes a spare", 4 * kMiB, 4096, false},
    };
    for (const auto& c : cases) {
        SpareBlocks spares;
        auto spare = block_of(c.spare);
        const auto* memory = spare.data();
        spares.give_back(std::move(spare));
        auto got = spares.take(c.wanted);
        EXPECT_GE(got.capacity(), c.wanted) << c.what;
        EXPECT_TRUE(got.empty()) << c.what;
        // A spare that was not taken is still alive in the pool, so a new allocation cannot have
        // its address by chance.
        EXPECT_EQ(got.data() == memory, c.reused) << c.what;
        EXPECT_EQ(spares.spares(), c.reused ? 0u : 1u) << c.what;
    }
}

TEST(SpareBlocks, KeepsFewLargeBlocksOnly) {
    SpareBlocks spares;
    spares.give_back(block_of(SpareBlocks::kMinBlock - 1));
    spares.give_back(std::vector<std::uint8_t>());
    EXPECT_EQ(spares.spares(), 0u) << "small blocks are the allocator's";

    for (std::size_t i = 0; i < SpareBlocks::kMaxSpares + 2; ++i) spares.give_back(block_of(kMiB));
    EXPECT_EQ(spares.spares(), SpareBlocks::kMaxSpares);

    spares.release();
    EXPECT_EQ(spares.spares(), 0u);
    // Two blocks of half the byte limit plus one exceed it together, although their number is
    // within kMaxSpares.
    spares.give_back(block_of(SpareBlocks::kMaxSpareBytes / 2 + 1));
    spares.give_back(block_of(SpareBlocks::kMaxSpareBytes / 2 + 1));
    EXPECT_EQ(spares.spares(), 1u) << "the bytes held are bounded too";
}

}  // namespace
}  // namespace zv::support
