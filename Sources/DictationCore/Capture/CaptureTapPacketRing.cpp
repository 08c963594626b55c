/*
 * Hands packets from one producer to one consumer without locks, by indexing a power-of-two array
 * with two growing counters and a mask.
 */
#include "DictationCore/Capture/CaptureTapPacketRing.h"

#include <cassert>
#include <cstdlib>

namespace orvek {

CaptureTapPacketRing::CaptureTapPacketRing(std::int64_t capacity)
    : m_capacity(capacity)
    , m_mask(capacity - 1)
{
    const bool powerOfTwo = capacity >= 2 && (capacity & (capacity - 1)) == 0;
    assert(powerOfTwo);
    if (!powerOfTwo)
        std::abort();
    m_storage.reset(new CaptureTapPacket[static_cast<std::size_t>(capacity)]);
}

bool CaptureTapPacketRing::enqueue(const CaptureTapPacket& packet) noexcept
{
    const std::int64_t head = m_head.load(std::memory_order_acquire);
    const std::int64_t tail = m_tail.load(std::memory_order_relaxed);
    // The counters' difference is the number of packets held. With capacity 4, head 3 and tail 7
    // it is 4, so the ring is full and the caller keeps the packet.
    if (tail - head >= m_capacity)
        return false;
    m_storage[static_cast<std::size_t>(tail & m_mask)] = packet;
    m_tail.store(tail + 1, std::memory_order_release);
    return true;
}

bool CaptureTapPacketRing::dequeue(CaptureTapPacket& packet) noexcept
{
    const std::int64_t tail = m_tail.load(std::memory_order_acquire);
    const std::int64_t head = m_head.load(std::memory_order_relaxed);
    if (head >= tail)
        return false;
    packet = m_storage[static_cast<std::size_t>(head & m_mask)];
    // Releasing the cell before the copy would let the producer overwrite it.
    m_head.store(head + 1, std::memory_order_release);
    return true;
}

} // namespace orvek
