/*
 * Plays a window server in memory: it lists its windows and panels as shareable content and
 * composes them into images in software. drawables supplies the bottom-to-top list that snapshot,
 * onScreenWindows and render all start from, so listings and images agree on the stacking.
 * captureImage notes the request, throws a stored failure if there is one, and otherwise shares
 * what render produced through the pool that also supplied its pixel buffer. Opacity results pass
 * from one render to the next in m_opacity, which spares repeated scans of the same images.
 */
#include "Platform/Screen/ScreenCaptureModel.h"

#include "Platform/Async/Asio.h"

#include <algorithm>
#include <cmath>
#include <unistd.h>

namespace orvek::platform {

namespace {

using images::Image;

// Blends `color` over the opaque pixel `target` with the given opacity (0...1).
void blend(std::uint8_t* target, const std::uint8_t* color, double opacity)
{
    // The two opacities multiply: a colour alpha of 128 at opacity 0.5 gives about 0.25, so a
    // channel of 200 over 100 becomes 125.
    double a = opacity * color[3] / 255.0;
    for (int channel = 0; channel < 3; ++channel) {
        target[channel] = static_cast<std::uint8_t>(std::lround(color[channel] * a + target[channel] * (1 - a)));
    }
    target[3] = 255;
}

} // namespace

ScreenCaptureModel::ScreenCaptureModel() = default;

// Affects the snapshot only: captureImage searches m_screens and still accepts an unlisted
// display.
void ScreenCaptureModel::setListedInContent(std::uint32_t displayID, bool listed)
{
    if (listed) {
        m_unlisted.erase(displayID);
    } else {
        m_unlisted.insert(displayID);
    }
}

void ScreenCaptureModel::removeWindow(std::uint32_t windowID)
{
    std::erase_if(m_windows, [&](const Window& window) { return window.windowID == windowID; });
}

// Model windows come first in stored order and the visible panels after them, so panels lie above
// every model window whatever their levels.
std::vector<ScreenCaptureModel::Drawable> ScreenCaptureModel::drawables() const
{
    std::vector<Drawable> result;
    for (const auto& window : m_windows) {
        result.push_back(
            { { window.windowID, window.title, window.processID, window.frame, window.layer }, window.fill, window.image, 1 });
    }
    // The panels are held weakly; once their owner lets go, they drop out of listings and images.
    if (auto panels = m_panels.lock()) {
        std::int32_t self = ::getpid();
        for (const auto& panel : panels->visibleBackToFront()) {
            result.push_back({ { panel->windowNumber(), panel->title(), self, panel->frame(), panel->level() }, panel->fillColor(),
                panel->contentImage(), panel->alphaValue() });
        }
    }
    return result;
}

ShareableContent ScreenCaptureModel::snapshot() const
{
    ShareableContent content;
    for (const auto& screen : m_screens) {
        if (screen.number && !m_unlisted.contains(*screen.number)) {
            content.displays.push_back({ *screen.number, screen.frame });
        }
    }
    for (const auto& drawable : drawables()) {
        content.windows.push_back(drawable.window);
    }
    // Keeps one entry per process. When several windows share a process, the name from the first
    // one stays.
    auto addApplication = [&](std::int32_t pid, const std::string& name) {
        auto known = std::find_if(content.applications.begin(), content.applications.end(),
            [&](const auto& application) { return application.processID == pid; });
        if (known == content.applications.end()) {
            content.applications.push_back({ pid, name });
        }
    };
    for (const auto& window : m_windows) {
        addApplication(window.processID, window.applicationName);
    }
    if (auto panels = m_panels.lock(); panels && !panels->windows().empty()) {
        addApplication(::getpid(), "Orvek");
    }
    return content;
}

Awaitable<ShareableContent> ScreenCaptureModel::shareableContent()
{
    ++m_contentFetches;
    // The exchange clears the failure as it is taken, so it strikes one call and the next one
    // succeeds.
    if (auto failure = std::exchange(m_contentFailure, nullptr)) {
        std::rethrow_exception(failure);
    }
    co_return snapshot();
}

std::optional<std::vector<ShareableWindow>> ScreenCaptureModel::onScreenWindows() const
{
    if (m_windowListFails) {
        return std::nullopt;
    }
    std::vector<ShareableWindow> windows;
    auto all = drawables();
    // drawables runs bottom to top and this list is front first, hence the reverse walk.
    for (auto drawable = all.rbegin(); drawable != all.rend(); ++drawable) {
        windows.push_back(drawable->window);
    }
    return windows;
}

Awaitable<images::SharedImage> ScreenCaptureModel::captureImage(ContentFilter filter, StreamConfiguration configuration)
{
    // Recorded before any failure is thrown, so a failed capture also updates the count, the
    // filter and the configuration.
    ++m_captures;
    m_lastFilter = filter;
    m_lastConfiguration = configuration;
    if (auto failure = std::exchange(m_captureFailure, nullptr)) {
        std::rethrow_exception(failure);
    }
    auto screen = std::find_if(m_screens.begin(), m_screens.end(),
        [&](const ScreenInfo& info) { return info.number == filter.displayID; });
    // The sizes must be checked before render casts them to unsigned 32-bit values, where -1 would
    // become 4294967295.
    if (screen == m_screens.end() || configuration.width < 1 || configuration.height < 1) {
        throw ScreenCaptureError(ScreenCaptureError::Kind::captureFailed, "no such display or an empty image size");
    }
    co_return m_pool->share(render(screen->frame, filter, configuration));
}

bool ScreenCaptureModel::isOpaque(const images::SharedImage& image)
{
    // Matches by identity, not by pixels. Comparing through a locked weak pointer keeps no image
    // alive and cannot mistake a new image at a reused address for an old one.
    for (const auto& [known, opaque] : m_opacity) {
        if (auto alive = known.lock(); alive == image) {
            return opaque;
        }
    }
    bool opaque = true;
    // Alpha is the fourth byte of each pixel; the scan ends at the first one below 255.
    for (std::size_t i = 3; opaque && i < image->pixels.size(); i += 4) {
        opaque = image->pixels[i] == 255;
    }
    m_opacity.emplace_back(image, opaque);
    return opaque;
}

// Works in passes: fill the desktop unless the bottom image hides it, collect from the top down
// what opaque windows cover, then draw from the bottom up while skipping the covered parts. The
// cursor comes last.
Image ScreenCaptureModel::render(const ScreenRect& frame, const ContentFilter& filter, const StreamConfiguration& configuration)
{
    Image image;
    image.width = static_cast<std::uint32_t>(configuration.width);
    image.height = static_cast<std::uint32_t>(configuration.height);
    // Every byte is written below: the desktop colour first, unless the first window drawn is an
    // opaque image that covers the whole screen.
    image.pixels = m_pool->take(std::size_t(image.width) * image.height * 4);
    // An image 2880 pixels wide of a screen 1440 points wide gives 2 pixels per point. The axes
    // are scaled separately, so an image of another shape is stretched.
    double pixelsPerPointX = image.width / frame.size.width;
    double pixelsPerPointY = image.height / frame.size.height;
    auto kept = drawables();
    // Filtering comes before the cover calculation, so an excluded window neither appears nor
    // hides what lies beneath it.
    std::erase_if(kept, [&](const Drawable& drawable) {
        return !filter.keeps(drawable.window.windowID, drawable.window.owningProcessID);
    });
    std::vector<std::pair<std::weak_ptr<const images::Image>, bool>> opacity;
    bool covered = false;
    if (!kept.empty()) {
        const Drawable& bottom = kept.front();
        const auto& source = bottom.image;
        // Containing the screen and having its size means the window's frame is the screen's, and
        // equal pixel sizes then map the image one to one. Anything looser could leave bytes of
        // the pooled buffer unwritten. isOpaque stands last because it may scan every pixel.
        covered = source && bottom.alpha >= 1 && source->width == image.width && source->height == image.height
            && source->pixels.size() == image.pixels.size() && bottom.window.frame.minX() <= frame.minX()
            && bottom.window.frame.minY() <= frame.minY() && bottom.window.frame.maxX() >= frame.maxX()
            && bottom.window.frame.maxY() >= frame.maxY() && bottom.window.frame.size.width == frame.size.width
            && bottom.window.frame.size.height == frame.size.height && isOpaque(source);
    }
    if (!covered) {
        const std::uint8_t desktop[4] = { m_desktop.red, m_desktop.green, m_desktop.blue, 255 };
        for (std::size_t offset = 0; offset < image.pixels.size(); offset += 4) {
            std::copy(desktop, desktop + 4, &image.pixels[offset]);
        }
    }

    // The image columns and rows a global rectangle covers (rows run downward from the top), and
    // the same in fractional pixels.
    struct Placement {
        double left = 0, top = 0, width = 0, height = 0;
        long x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        // Clipping a rectangle that lies off the screen can put the start past the end, so that
        // counts as empty too.
        bool empty() const { return x0 >= x1 || y0 >= y1; }
    };
    auto place = [&](const ScreenRect& rect) {
        Placement placement;
        placement.left = (rect.minX() - frame.minX()) * pixelsPerPointX;
        // Global y grows upward and rows grow downward, so the distance is taken from the screen's
        // top edge: with the screen's top at 900, 2 pixels per point and a window top at 800,
        // drawing starts at row 200.
        placement.top = (frame.maxY() - rect.maxY()) * pixelsPerPointY;
        placement.width = rect.size.width * pixelsPerPointX;
        placement.height = rect.size.height * pixelsPerPointY;
        // Both edges are rounded rather than the width, so adjoining rectangles meet: left 10.4
        // and width 5.2 give columns 10 up to, not including, 16. The fractional values stay
        // unclipped because sampling measures from the true edge.
        placement.x0 = std::max<long>(0, std::lround(placement.left));
        placement.y0 = std::max<long>(0, std::lround(placement.top));
        placement.x1 = std::min<long>(image.width, std::lround(placement.left + placement.width));
        placement.y1 = std::min<long>(image.height, std::lround(placement.top + placement.height));
        return placement;
    };
    // An image with a zero size or a pixel count that does not fit its size is not read; its
    // window is drawn in the fill colour instead.
    auto isSampled = [](const images::SharedImage& source) {
        return source && source->width > 0 && source->height > 0
            && source->pixels.size() == std::size_t(source->width) * source->height * 4;
    };
    // The rectangles that windows drawn later cover with opaque pixels: what lies beneath them is
    // not drawn.
    std::vector<std::vector<Placement>> coveredAbove(kept.size());
    // Runs from the top window down to index 1, handing each window's covers on to the one below.
    // Of three opaque windows, the top has no covers, the middle has one and the bottom has two.
    for (std::size_t index = kept.size(); index-- > 1;) {
        const Drawable& drawable = kept[index];
        coveredAbove[index - 1] = coveredAbove[index];
        // A translucent window must not count as a cover, because blending it needs the pixels
        // beneath to be drawn.
        bool opaque = drawable.alpha >= 1
            && (isSampled(drawable.image) ? isOpaque(drawable.image) : drawable.fill.alpha == 255);
        if (auto placement = place(drawable.window.frame); opaque && !placement.empty()) {
            coveredAbove[index - 1].push_back(placement);
        }
    }

    // Draws a source (an image, or a colour when `source` is empty) over the global rectangle,
    // nearest source pixel, outside the `hidden` rectangles; opaque pixels are copied, others
    // blended.
    auto draw = [&](const ScreenRect& rect, const images::SharedImage& source, const PanelColor& fill, double alpha,
                    const std::vector<Placement>& hidden) {
        const Placement placement = place(rect);
        const auto [left, top, width, height, x0, y0, x1, y1] = placement;
        if (placement.empty()) {
            return;
        }
        bool sampled = isSampled(source);
        std::vector<std::size_t> columns(x1 - x0);
        for (long x = x0; x < x1 && sampled; ++x) {
            // Samples at the pixel's centre: 4 source columns over 2 pixels read columns 1 and 3.
            // The clamp matters at the right edge: a width of 5.5 from 0 rounds to 6 pixels, and
            // the centre of the last one would give an index one past the source.
            columns[x - x0] = std::clamp<long>(static_cast<long>((x + 0.5 - left) / width * source->width), 0, source->width - 1);
        }
        // Unscaled opaque images (the usual window content) are copied row by row.
        bool rowCopy = sampled && alpha >= 1 && columns.back() == columns.front() + columns.size() - 1
            && isOpaque(source);
        if (sampled) {
            opacity.emplace_back(source, isOpaque(source));
        }
        const std::uint8_t colour[4] = { fill.red, fill.green, fill.blue, fill.alpha };
        // The runs of a row left uncovered, as [begin, end) pairs.
        std::vector<std::pair<long, long>> runs;
        std::vector<std::pair<long, long>> remaining;
        for (long y = y0; y < y1; ++y) {
            // Each row starts as one run and every cover cuts it: 0 to 100 with a cover from 30 to
            // 60 leaves 0 to 30 and 60 to 100. A cover over the whole run leaves nothing to draw.
            runs.assign(1, { x0, x1 });
            for (const Placement& cover : hidden) {
                if (y < cover.y0 || y >= cover.y1) {
                    continue;
                }
                remaining.clear();
                for (auto [begin, end] : runs) {
                    if (cover.x1 <= begin || cover.x0 >= end) {
                        remaining.emplace_back(begin, end);
                        continue;
                    }
                    if (begin < cover.x0) {
                        remaining.emplace_back(begin, cover.x0);
                    }
                    if (cover.x1 < end) {
                        remaining.emplace_back(cover.x1, end);
                    }
                }
                // The pieces left become the input for the next cover; swapping also lets both
                // vectors reuse their storage from row to row.
                std::swap(runs, remaining);
            }
            const std::uint8_t* sourceRow = nullptr;
            if (sampled) {
                // Rows are picked one at a time, so an image scaled only in height can still be
                // copied by row.
                auto sy = std::clamp<long>(static_cast<long>((y + 0.5 - top) / height * source->height), 0, source->height - 1);
                sourceRow = &source->pixels[std::size_t(sy) * source->width * 4];
            }
            for (auto [begin, end] : runs) {
                std::uint8_t* target = &image.pixels[(std::size_t(y) * image.width + begin) * 4];
                if (rowCopy) {
                    // The source columns are consecutive here, so the part of the row from begin
                    // to end is one contiguous span of 4 bytes per pixel.
                    std::copy_n(sourceRow + columns[begin - x0] * 4, (end - begin) * 4, target);
                    continue;
                }
                for (long x = begin; x < end; ++x, target += 4) {
                    const std::uint8_t* pixel = sampled ? sourceRow + columns[x - x0] * 4 : colour;
                    // Both the window's opacity and the pixel's own alpha must be full; the copy
                    // then equals a blend without its arithmetic.
                    if (alpha >= 1 && pixel[3] == 255) {
                        std::copy_n(pixel, 4, target);
                    } else {
                        blend(target, pixel, alpha);
                    }
                }
            }
        }
    };

    // The order matters because blend reads what the windows beneath have left in the image.
    for (std::size_t index = 0; index < kept.size(); ++index) {
        const Drawable& drawable = kept[index];
        draw(drawable.window.frame, drawable.image, drawable.fill, drawable.alpha, coveredAbove[index]);
    }
    if (configuration.showsCursor && m_cursor && m_cursor->image) {
        // The sprite keeps its pixel size in points (scaled like everything else).
        const auto& sprite = *m_cursor->image;
        // The hot spot counts down from the sprite's top while global y grows upward. For a sprite
        // 16 high with hot spot y 4 and the pointer at 500, the rectangle spans 488 to 504, and
        // the hot spot falls on 500.
        ScreenRect rect { { m_pointer.x - m_cursor->hotSpot.x, m_pointer.y - (sprite.height - m_cursor->hotSpot.y) },
            { double(sprite.width), double(sprite.height) } };
        // Drawn last with no hidden rectangles, so the cursor lies over every window and the
        // filter has no say in it.
        draw(rect, m_cursor->image, {}, 1, {});
    }
    // Only the images drawn this time are remembered.
    m_opacity = std::move(opacity);
    return image;
}

} // namespace orvek::platform
