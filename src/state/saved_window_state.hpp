#pragma once
// One window's saved geometry and flags, and the flags that select which of
// them are saved and restored. All geometry is in physical pixels.
#include <cstdint>
#include <limits>
#include <string>

#include "support/error.hpp"

namespace zv::state {

struct SavedWindowState {
    std::uint32_t width = 0;   // inner (client-area) width
    std::uint32_t height = 0;  // inner height
    std::int32_t x = 0;        // outer left edge, screen coordinates
    std::int32_t y = 0;        // outer top edge
    // The position before the last move: where a maximized window goes back to.
    std::int32_t prev_x = 0;
    std::int32_t prev_y = 0;
    bool maximized = false;
    bool visible = true;
    bool decorated = true;
    bool fullscreen = false;

    friend bool operator==(const SavedWindowState&, const SavedWindowState&) = default;
};

// A record equal to this one carries nothing worth restoring and counts as no
// saved state at all.
inline constexpr SavedWindowState kDefaultWindowState{};

inline bool is_default(const SavedWindowState& s) { return s == kDefaultWindowState; }

// The place of a window whose position was never known (the display server
// tells none): on no monitor, so it is never applied, and never taken for the
// screen's corner.
inline constexpr std::int32_t kUnknownPosition = std::numeric_limits<std::int32_t>::min();

// A set of the six state bits.
class StateFlags {
  public:
    static constexpr std::uint32_t Size = 1;          // inner width and height
    static constexpr std::uint32_t Position = 2;      // outer position
    static constexpr std::uint32_t Maximized = 4;     // maximized state
    static constexpr std::uint32_t Visible = 8;       // visibility
    static constexpr std::uint32_t Decorations = 16;  // window frame on or off
    static constexpr std::uint32_t Fullscreen = 32;   // full-screen state
    static constexpr std::uint32_t AllBits = 63;

    constexpr StateFlags() = default;
    static constexpr StateFlags all() { return StateFlags(AllBits); }
    static constexpr StateFlags none() { return StateFlags(0); }
    // Refuses bits outside the six known ones.
    static Result<StateFlags> from_bits(std::uint32_t bits) {
        if ((bits & ~AllBits) != 0)
            return fail("Invalid state flags bits: " + std::to_string(bits));
        return StateFlags(bits);
    }

    constexpr std::uint32_t bits() const { return bits_; }
    constexpr bool has(std::uint32_t flag) const { return (bits_ & flag) != 0; }
    friend constexpr bool operator==(StateFlags, StateFlags) = default;

  private:
    constexpr explicit StateFlags(std::uint32_t bits) : bits_(bits) {}
    std::uint32_t bits_ = 0;
};

}  // namespace zv::state
