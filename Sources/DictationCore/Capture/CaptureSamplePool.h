#pragma once

// Preallocated sample storage that the real-time audio thread fills and the drain queue reads:
// `slotCount` slots of `sampleCapacity` floats each (32 x 131,072 in a capture attempt), allocated
// once and never cleared.
//
// Each slot has a generation (grows with every claim) and an ownership word:
//   0     free;
//   n > 0 held by a packet in flight, with n - 1 readers copying from it;
//   -n    released by its holder while n - 1 readers still copy; the last reader frees it.
// A Token names the contents of one claim; once the slot's generation moved on it is stale and
// neither copies nor releases anything.
//
// Threads: claim() belongs to the one producer (the audio thread); copy() to the drain queue;
// release() to either. None of them locks, allocates or throws, except that copy() fills a vector
// the caller owns (the drain queue, never the audio thread).

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace orvek {

class CaptureSamplePool {
public:
    struct Slot {
        float* samples = nullptr;
        std::atomic<std::uint64_t> generation { 0 };
        std::atomic<std::int64_t> ownership { 0 };
    };

    struct Token {
        std::int64_t index = 0;
        std::uint64_t generation = 0;
        std::int64_t sampleCount = 0;

        bool operator==(const Token&) const = default;
    };

    // A slot just claimed by the producer: its index and the generation written at the claim.
    struct Claim {
        std::int64_t index = 0;
        std::uint64_t generation = 0;
    };

    // Both counts must be > 0 (a programming error otherwise).
    CaptureSamplePool(std::int64_t slotCount, std::int64_t sampleCapacity);
    CaptureSamplePool(const CaptureSamplePool&) = delete;
    CaptureSamplePool& operator=(const CaptureSamplePool&) = delete;

    [[nodiscard]] std::int64_t slotCount() const { return m_slotCount; }
    [[nodiscard]] std::int64_t sampleCapacity() const { return m_sampleCapacity; }
    [[nodiscard]] Slot& slot(std::int64_t index) { return m_slots[static_cast<std::size_t>(index)]; }

    // Producer only: the first free slot from where the last search ended, marked held with a new
    // generation; nothing when every slot is taken.
    [[nodiscard]] std::optional<Claim> claim() noexcept;
    // Returns a claim; a stale or out-of-range token does nothing.
    void release(const Token& token) noexcept;
    // Drain queue: copies the token's samples into `out` (replacing its contents) while holding a
    // reader reference; false, and `out` untouched, when the token is out of range or stale.
    [[nodiscard]] bool copy(const Token& token, std::vector<float>& out);

    // The reader references copy() takes and drops around its copy: acquireReader() succeeds only
    // while the slot is held; the last reader of a released slot frees it.
    [[nodiscard]] bool acquireReader(std::int64_t index) noexcept;
    void dropReader(std::int64_t index) noexcept;

private:
    const std::int64_t m_slotCount;
    const std::int64_t m_sampleCapacity;
    std::unique_ptr<float[]> m_storage;
    std::unique_ptr<Slot[]> m_slots;
    std::int64_t m_nextSearchIndex = 0; // written only by the producer
};

} // namespace orvek
