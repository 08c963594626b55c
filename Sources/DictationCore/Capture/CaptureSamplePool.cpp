/*
 * Lends fixed slots of sample memory from one producer to a reader without locks. The producer
 * claims a slot and fills it, and a token with the slot's index and generation travels to the
 * reader, which copies the samples and then releases the slot. The ownership word settles who
 * frees the slot: release() when no copy is running, otherwise the dropReader() call that ends the
 * last copy. A token must be released once, or its slot stays taken.
 */
#include "DictationCore/Capture/CaptureSamplePool.h"

#include <cassert>
#include <cstdlib>

namespace orvek {

CaptureSamplePool::CaptureSamplePool(std::int64_t slotCount, std::int64_t sampleCapacity)
    : m_slotCount(slotCount)
    , m_sampleCapacity(sampleCapacity)
{
    assert(slotCount > 0 && sampleCapacity > 0);
    // Repeats the assertion for builds where assert() is compiled out; a negative count cast to
    // std::size_t would ask for a huge allocation.
    if (slotCount <= 0 || sampleCapacity <= 0)
        std::abort();
    const auto count = static_cast<std::size_t>(slotCount);
    const auto capacity = static_cast<std::size_t>(sampleCapacity);
    // Left uninitialised on purpose: every sample is written before it is read.
    m_storage.reset(new float[count * capacity]);
    m_slots.reset(new Slot[count]);
    for (std::size_t i = 0; i < count; ++i)
        m_slots[i].samples = m_storage.get() + i * capacity;
}

std::optional<CaptureSamplePool::Claim> CaptureSamplePool::claim() noexcept
{
    for (std::int64_t i = 0; i < m_slotCount; ++i) {
        const std::int64_t index = (m_nextSearchIndex + i) % m_slotCount;
        Slot& candidate = slot(index);
        if (candidate.ownership.load(std::memory_order_acquire) != 0)
            continue;
        // One producer: nobody else claims, so no compare-and-exchange is needed. The generation
        // is written before the ownership is published.
        const std::uint64_t generation = candidate.generation.load(std::memory_order_relaxed) + 1;
        candidate.generation.store(generation, std::memory_order_relaxed);
        candidate.ownership.store(1, std::memory_order_release);
        // The next search starts after this slot and wraps: with 4 slots, claiming index 3
        // continues at 0.
        m_nextSearchIndex = (index + 1) % m_slotCount;
        if (candidate.ownership.load(std::memory_order_acquire) < 1
            || candidate.generation.load(std::memory_order_acquire) != generation || !candidate.samples) {
            release({ index, generation, 0 });
            return std::nullopt;
        }
        return Claim { index, generation };
    }
    return std::nullopt;
}

void CaptureSamplePool::release(const Token& token) noexcept
{
    if (token.index < 0 || token.index >= m_slotCount)
        return;
    Slot& target = slot(token.index);
    std::int64_t held = target.ownership.load(std::memory_order_acquire);
    // A second release finds 0 or a negative word, and a stale token finds another generation, so
    // neither enters the loop. Negating the word keeps the reader count: 2 (one reader) becomes
    // -2, and acquireReader() refuses new readers from then on.
    while (held > 0 && target.generation.load(std::memory_order_acquire) == token.generation) {
        if (target.ownership.compare_exchange_weak(held, -held, std::memory_order_acq_rel, std::memory_order_acquire)) {
            // No reader: free at once. Otherwise the last reader frees it.
            if (held == 1)
                target.ownership.store(0, std::memory_order_release);
            return;
        }
    }
}

bool CaptureSamplePool::copy(const Token& token, std::vector<float>& out)
{
    // The reader reference comes before the generation check. While it is held the word cannot
    // return to 0, so claim() cannot reuse the slot in the middle of the copy.
    if (token.index < 0 || token.index >= m_slotCount || !acquireReader(token.index))
        return false;
    Slot& source = slot(token.index);
    bool copied = false;
    if (source.generation.load(std::memory_order_acquire) == token.generation && token.sampleCount >= 0
        && token.sampleCount <= m_sampleCapacity) {
        out.assign(source.samples, source.samples + token.sampleCount);
        copied = true;
    }
    dropReader(token.index);
    return copied;
}

bool CaptureSamplePool::acquireReader(std::int64_t index) noexcept
{
    if (index < 0 || index >= m_slotCount)
        return false;
    Slot& source = slot(index);
    std::int64_t held = source.ownership.load(std::memory_order_acquire);
    while (held > 0) {
        if (source.ownership.compare_exchange_weak(held, held + 1, std::memory_order_acq_rel, std::memory_order_acquire))
            return true;
    }
    return false;
}

void CaptureSamplePool::dropReader(std::int64_t index) noexcept
{
    if (index < 0 || index >= m_slotCount)
        return;
    Slot& target = slot(index);
    std::int64_t value = target.ownership.load(std::memory_order_acquire);
    // The values -1, 0 and 1 carry no reader to drop. With one reader on a released slot the word
    // goes from -2 to -1, then to 0; claim() skips the slot until that final store.
    while (value != -1 && value != 0 && value != 1) {
        const std::int64_t next = value > 0 ? value - 1 : value + 1;
        if (target.ownership.compare_exchange_weak(value, next, std::memory_order_acq_rel, std::memory_order_acquire)) {
            // The holder released while this reader copied, and this was the last reader.
            if (value == -2)
                target.ownership.store(0, std::memory_order_release);
            return;
        }
    }
}

} // namespace orvek
