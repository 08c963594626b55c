#pragma once

// Pixel buffers of whole frames, used again from one screenshot to the next.
//
// A screenshot is shared (SharedImage) by whoever still reads it (the frame writer, the movie's
// pending frame, the drawing overlay) and is let go on any of their threads. A fresh buffer of a
// full-HD frame each second is 8 MB of new memory: the kernel maps and zeroes every page of it on
// first touch, which costs more than filling it. The pool hands out a buffer that an earlier
// screenshot no longer needs instead.
//
// take() gives a buffer of exactly the asked size whose bytes are left from its last use (or zero
// when newly made): the caller overwrites all of them. share() wraps a finished image so that its
// buffer comes back to the pool when the last holder lets the image go; the image stays immutable
// until then, so a buffer is never handed out while anyone can still read it. At most `kept`
// buffers wait in the pool; a buffer of another size than the one asked for is dropped, so a
// change of screen size frees the old ones. An image that outlives the pool is simply freed.
// releaseWaiting() (a recording's end) frees the waiting buffers and those that come back after
// it, until the next take(): an idle program keeps no frame buffers.
//
// Threading: take() and share() from any thread; buffers come back from any thread.

#include "Platform/Images/SharedImage.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace orvek::platform::images {

class PixelBufferPool : public std::enable_shared_from_this<PixelBufferPool> {
public:
    // Two screenshots are alive at once while recording (the one being stored and the movie's
    // pending one); one more waits for the next capture.
    static constexpr std::size_t kept = 2;

    [[nodiscard]] static std::shared_ptr<PixelBufferPool> create();

    // A buffer of `size` bytes: one from the pool, else a new one.
    [[nodiscard]] std::vector<std::uint8_t> take(std::size_t size);

    // The image, shared; its buffer returns to the pool with the last holder.
    [[nodiscard]] SharedImage share(Image&& image);

    // Frees the waiting buffers; buffers that come back are freed too until the next take().
    void releaseWaiting();

    // Buffers waiting in the pool.
    [[nodiscard]] std::size_t waiting() const;

private:
    PixelBufferPool() = default;
    void giveBack(std::vector<std::uint8_t>&& pixels);

    mutable std::mutex m_mutex;
    std::vector<std::vector<std::uint8_t>> m_free; // guarded by m_mutex
    bool m_keeping = true; // guarded by m_mutex; false from releaseWaiting() to the next take()
};

} // namespace orvek::platform::images
