#pragma once
// Large byte blocks kept for reuse. A response body passes through the
// program in blocks of megabytes that are filled on one thread and freed on
// another once the page has read them; the allocator hands the pages of such
// blocks back to the system when the last one of a body goes, and the next
// body's blocks fault every page in again, which costs more than the bytes'
// copy into them. Blocks given back here are kept, a few at most, for the next
// body instead.
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace zv::support {

class SpareBlocks {
  public:
    // Blocks smaller than this are left to the allocator.
    static constexpr std::size_t kMinBlock = 1 << 20;
    // At most this many spare blocks, and this many bytes in them: enough for
    // the blocks one download has in flight at once (two held for a reader,
    // one filling, one with the reader) at 4 MiB each.
    static constexpr std::size_t kMaxSpares = 4;
    static constexpr std::size_t kMaxSpareBytes = 20 << 20;

    SpareBlocks() { spares_.reserve(kMaxSpares); }  // keeping a block never allocates

    // The blocks of the whole program.
    static SpareBlocks& shared();

    // An empty vector with room for at least `capacity` bytes: a spare block
    // when one fits, one at most twice that size, else a new one.
    std::vector<std::uint8_t> take(std::size_t capacity);
    // Keeps `block` for a later take() when it is large and there is room;
    // frees it otherwise. `block` is left empty either way.
    void give_back(std::vector<std::uint8_t>&& block) noexcept;
    // Frees every spare block.
    void release() noexcept;

    std::size_t spares() const;

  private:
    mutable std::mutex mutex_;
    std::vector<std::vector<std::uint8_t>> spares_;
    std::size_t spare_bytes_ = 0;
};

}  // namespace zv::support
