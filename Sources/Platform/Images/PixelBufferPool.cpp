#include "Platform/Images/PixelBufferPool.h"

#include <algorithm>

namespace orvek::platform::images {

std::shared_ptr<PixelBufferPool> PixelBufferPool::create()
{
    return std::shared_ptr<PixelBufferPool>(new PixelBufferPool());
}

std::vector<std::uint8_t> PixelBufferPool::take(std::size_t size)
{
    {
        std::lock_guard lock(m_mutex);
        m_keeping = true;
        auto found = std::find_if(m_free.begin(), m_free.end(), [size](const auto& pixels) { return pixels.size() == size; });
        if (found != m_free.end()) {
            std::vector<std::uint8_t> pixels = std::move(*found);
            m_free.erase(found);
            return pixels;
        }
        // Buffers of another size belong to a screen that is gone.
        m_free.clear();
    }
    return std::vector<std::uint8_t>(size);
}

SharedImage PixelBufferPool::share(Image&& image)
{
    std::weak_ptr<PixelBufferPool> pool = weak_from_this();
    // Made here as a non-const Image, so its buffer may be moved out once nobody reads it.
    // (Should the control block fail to allocate, shared_ptr calls the deleter itself.)
    auto* owned = new Image(std::move(image));
    return SharedImage(owned, [pool](const Image* image) {
        auto* mine = const_cast<Image*>(image);
        if (auto alive = pool.lock()) {
            alive->giveBack(std::move(mine->pixels));
        }
        delete mine;
    });
}

void PixelBufferPool::releaseWaiting()
{
    std::vector<std::vector<std::uint8_t>> released;
    {
        std::lock_guard lock(m_mutex);
        m_keeping = false;
        released.swap(m_free);
    }
}

std::size_t PixelBufferPool::waiting() const
{
    std::lock_guard lock(m_mutex);
    return m_free.size();
}

void PixelBufferPool::giveBack(std::vector<std::uint8_t>&& pixels)
{
    if (pixels.empty()) {
        return;
    }
    std::lock_guard lock(m_mutex);
    if (m_keeping && m_free.size() < kept) {
        m_free.push_back(std::move(pixels));
    }
}

} // namespace orvek::platform::images
