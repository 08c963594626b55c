#pragma once

// A fixed ring of packets between exactly one producer (the real-time audio thread) and one
// consumer (the drain queue). Cells are allocated once; neither side locks, allocates or waits.
//
// head (next cell to read) is written only by the consumer and tail (next cell to write) only by
// the producer; both grow without wrapping and the cell of counter c is c & mask. Each side reads
// its own counter relaxed and the other's with acquire, and publishes its counter with a release
// store after the cell was written or read. Destroying the ring discards what it still holds.

#include "DictationCore/Capture/CaptureTapPacket.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace orvek {

class CaptureTapPacketRing {
public:
    // `capacity` must be a power of two >= 2 (a programming error otherwise).
    explicit CaptureTapPacketRing(std::int64_t capacity);
    CaptureTapPacketRing(const CaptureTapPacketRing&) = delete;
    CaptureTapPacketRing& operator=(const CaptureTapPacketRing&) = delete;

    [[nodiscard]] std::int64_t capacity() const { return m_capacity; }

    // Producer only: false when full, and the packet is then not stored.
    [[nodiscard]] bool enqueue(const CaptureTapPacket& packet) noexcept;
    // Consumer only: moves the oldest packet into `packet`; false when empty.
    [[nodiscard]] bool dequeue(CaptureTapPacket& packet) noexcept;

private:
    const std::int64_t m_capacity;
    const std::int64_t m_mask;
    std::unique_ptr<CaptureTapPacket[]> m_storage;
    std::atomic<std::int64_t> m_head { 0 };
    std::atomic<std::int64_t> m_tail { 0 };
};

} // namespace orvek
