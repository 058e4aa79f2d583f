/*
 * Keeps a few large byte vectors for reuse between threads, with a mutex guarding the list and its
 * byte count. `give_back` stores emptied blocks, `take` hands them out again, and `release` drops
 * them.
 */
#include "support/spare_blocks.hpp"

#include <algorithm>
#include <array>

namespace zv::support {

SpareBlocks& SpareBlocks::shared() {
    // Never destroyed: threads that outlive main (the updater's) may still
    // take and give back blocks while the process exits.
    static auto* blocks = new SpareBlocks;
    return *blocks;
}

std::vector<std::uint8_t> SpareBlocks::take(std::size_t capacity) {
    if (capacity >= kMinBlock) {
        std::lock_guard lock(mutex_);
        // A 4 MiB request accepts a spare of 4 to 8 MiB; a larger one is passed over rather than
        // spent on it.
        const auto fits = std::find_if(spares_.begin(), spares_.end(), [&](const auto& b) {
            return b.capacity() >= capacity && b.capacity() / 2 <= capacity;
        });
        if (fits != spares_.end()) {
            std::vector<std::uint8_t> block = std::move(*fits);
            spares_.erase(fits);
            // Moving keeps the capacity, so this subtracts what `give_back` added.
            spare_bytes_ -= block.capacity();
            return block;
        }
    }
    std::vector<std::uint8_t> block;
    block.reserve(capacity);
    return block;
}

void SpareBlocks::give_back(std::vector<std::uint8_t>&& block) noexcept {
    std::vector<std::uint8_t> freed = std::move(block);  // freed here unless kept
    const std::size_t size = freed.capacity();
    if (size < kMinBlock) return;
    std::lock_guard lock(mutex_);
    // On this return the lock, declared later, is released before `freed` gives up its memory.
    if (spares_.size() >= kMaxSpares || spare_bytes_ + size > kMaxSpareBytes) return;
    freed.clear();
    spares_.push_back(std::move(freed));
    spare_bytes_ += size;
}

void SpareBlocks::release() noexcept {
    std::array<std::vector<std::uint8_t>, kMaxSpares> freed;  // freed outside the lock
    {
        std::lock_guard lock(mutex_);
        // The array is large enough because `give_back` stores at most kMaxSpares blocks.
        std::move(spares_.begin(), spares_.end(), freed.begin());
        spares_.clear();  // keeps its room
        spare_bytes_ = 0;
    }
}

std::size_t SpareBlocks::spares() const {
    std::lock_guard lock(mutex_);
    return spares_.size();
}

}  // namespace zv::support
