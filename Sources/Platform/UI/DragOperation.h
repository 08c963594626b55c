#pragma once

// What a drag-and-drop did with the dragged item, as flags: the drag source offers a set of
// operations and learns, when the drag ends, the one the destination performed (none when the drop
// was refused or the drag cancelled). Plain values.

#include <cstdint>

namespace orvek::platform {

enum class DragOperation : std::uint32_t {
    none = 0,
    copy = 1U << 0,
    link = 1U << 1,
    generic = 1U << 2,
    private_ = 1U << 3,
    move = 1U << 4,
    delete_ = 1U << 5,
};

constexpr DragOperation operator|(DragOperation a, DragOperation b)
{
    return static_cast<DragOperation>(static_cast<std::uint32_t>(a) | static_cast<std::uint32_t>(b));
}

// Whether `operations` holds every flag of `flag`.
constexpr bool includes(DragOperation operations, DragOperation flag)
{
    return (static_cast<std::uint32_t>(operations) & static_cast<std::uint32_t>(flag)) == static_cast<std::uint32_t>(flag);
}

} // namespace orvek::platform
