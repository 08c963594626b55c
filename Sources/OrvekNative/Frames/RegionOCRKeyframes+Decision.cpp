/*
 * Decides for each frame whether it stays in the current cluster or opens a new keyframe, moving
 * from pixel tests to text recognition. assign() collects the inputs and timing of one call in a
 * Decision, finds the regions that differ from the keyframe, lets stableRegions() drop changes
 * that are unsettled or already read, and passes the rest to textStep(). The members hold the
 * keyframe, the last two frames, the checked patches and the recognised crops. openKeyframe()
 * resets them together, because they only mean something relative to one keyframe.
 */
#include "OrvekNative/Frames/RegionOCRKeyframes.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace orvek {

using namespace platform;
using Rect = RegionOCRKeyframes::Rect;
using ChangeRegion = RegionOCRKeyframes::ChangeRegion;
using Glyph = RegionOCRKeyframes::Glyph;

namespace {

// Frames kept for comparison. A change that is not large needs this many earlier frames that agree
// with the current one before its text is read.
constexpr std::size_t historyLength = 2;
constexpr std::size_t maximumCheckedPatches = 64;
// At 4 bytes per pixel this is 16,384 pixels, for example an area of 128 x 128; larger areas are
// not remembered.
constexpr double maximumPatchBytes = 65'536;
// Checked only between regions and only after two recogniser calls, so a frame can take longer
// than this.
constexpr double ocrTimeBudgetMS = 120;
// Enough for one region read in full without cache hits: the keyframe, the frame and the two
// previous frames.
constexpr std::int64_t maximumOcrCalls = 4;

// The row and column range of `rect` (truncated), clipped to the buffer.
struct Span {
    std::int64_t x0, x1, y0, y1;
};

// The height is derived from the buffer length, so rows past the end of the buffer are never
// addressed. Edges are truncated: x from 10.7 to 20.2 covers columns 10 to 19. A non-finite edge
// becomes 0, and the clamp to 1e15 keeps the conversion to an integer defined for huge values.
Span pixelSpan(const Rect& rect, std::int64_t width, std::size_t bytes)
{
    std::int64_t height = width > 0 ? std::int64_t(bytes / 4 / std::size_t(width)) : 0;
    auto clip = [](double value, std::int64_t limit) {
        return std::isfinite(value) ? std::clamp<std::int64_t>(std::int64_t(std::trunc(std::clamp(value, -1e15, 1e15))), 0, limit) : 0;
    };
    return { clip(rect.minX(), width), clip(rect.maxX(), width), clip(rect.minY(), height), clip(rect.maxY(), height) };
}

// Looks at the first three bytes of a pixel and ignores the fourth. A difference of exactly the
// tolerance, 24, still counts as equal; 25 in one channel is enough to differ.
bool pixelsDiffer(const std::uint8_t* a, const std::uint8_t* b)
{
    return std::abs(int(a[0]) - int(b[0])) > RegionOCRKeyframes::channelTolerance
        || std::abs(int(a[1]) - int(b[1])) > RegionOCRKeyframes::channelTolerance
        || std::abs(int(a[2]) - int(b[2])) > RegionOCRKeyframes::channelTolerance;
}

// A negative inset enlarges the rectangle on all four sides; the intersection then cuts off what
// falls outside the frame.
Rect grown(const Rect& rect, double by, double width, double height)
{
    return rect.insetBy(-by, -by).intersection({ 0, 0, width, height });
}

Rect moved(const Rect& rect, double dx, double dy)
{
    return { rect.x + dx, rect.y + dy, rect.width, rect.height };
}

// Compares the characters in order and ignores their bounds, so text that is recognised slightly
// shifted still counts as the same. Lists of different lengths are unequal.
bool sameCharacters(const std::vector<Glyph>& a, const std::vector<Glyph>& b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const Glyph& x, const Glyph& y) { return x.character == y.character; });
}

} // namespace

struct RegionOCRKeyframes::Decision {
    images::SharedImage image;
    Pixels pixels;
    std::uint32_t display = 0;
    KeyframeNoiseFilter filter;
    std::int64_t width = 0;
    std::int64_t height = 0;
    double scale = 1; // for the size tests: the pixel scale, 1 when it is not a finite number
    // This pointer and the next refer to arguments of assign() and are valid only during that
    // call.
    const Recognizer* recognize = nullptr;
    const ReadAhead* readAhead = nullptr;
    Timing timing;

    // The width must exceed the limit while the height may equal it: at scale 2 a change of 9 x 8
    // is large and one of 8 x 8 is not. A large change skips the history test in stableRegions()
    // and the confirmation in textStep().
    bool isLarge(const Rect& change) const { return change.width > 4 * scale && change.height >= 4 * scale; }
};

RegionOCRKeyframes::RegionOCRKeyframes(std::shared_ptr<const Clock> clock)
    : m_clock(std::move(clock))
{
}

// The returned function holds a reference to the engine, so the engine must outlive it.
RegionOCRKeyframes::Recognizer RegionOCRKeyframes::recognizer(TextRecognizer& engine)
{
    return [&engine](const images::SharedImage& image) { return recognize(engine, *image); };
}

// Stops at the fourth differing pixel, so clearly different areas are rejected early. An area that
// is empty after clipping has nothing to differ and matches.
bool RegionOCRKeyframes::matches(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b, const Rect& rect, std::int64_t width)
{
    if (a.size() != b.size()) {
        return false;
    }
    auto span = pixelSpan(rect, width, a.size());
    int differing = 0;
    for (auto y = span.y0; y < span.y1; ++y) {
        for (auto x = span.x0; x < span.x1; ++x) {
            std::size_t index = std::size_t(y * width + x) * 4;
            if (pixelsDiffer(&a[index], &b[index]) && ++differing >= 4) {
                return false;
            }
        }
    }
    return true;
}

// Uses the same pixelSpan() as matchesPatch(), so the stored bytes line up with the pixels visited
// there.
std::vector<std::uint8_t> RegionOCRKeyframes::patch(std::span<const std::uint8_t> pixels, const Rect& rect, std::int64_t width)
{
    auto span = pixelSpan(rect, width, pixels.size());
    std::vector<std::uint8_t> bytes;
    for (auto y = span.y0; y < span.y1; ++y) {
        auto begin = pixels.begin() + std::ptrdiff_t((y * width + span.x0) * 4);
        bytes.insert(bytes.end(), begin, begin + std::ptrdiff_t((span.x1 - span.x0) * 4));
    }
    return bytes;
}

bool RegionOCRKeyframes::matchesPatch(std::span<const std::uint8_t> pixels, const CheckedPatch& patch, std::int64_t width)
{
    auto span = pixelSpan(patch.rect, width, pixels.size());
    // A frame of another size can clip the rectangle differently. The stored bytes would then not
    // line up with this span, and reading them could run past their end.
    if (patch.pixels.size() != std::size_t((span.x1 - span.x0) * (span.y1 - span.y0) * 4)) {
        return false;
    }
    int differing = 0;
    std::size_t stored = 0;
    for (auto y = span.y0; y < span.y1; ++y) {
        // `stored` advances with every visited pixel, because the patch is packed without the rest
        // of each frame row.
        for (auto x = span.x0; x < span.x1; ++x, stored += 4) {
            if (pixelsDiffer(&pixels[std::size_t(y * width + x) * 4], &patch.pixels[stored]) && ++differing >= 4) {
                return false;
            }
        }
    }
    return true;
}

KeyframeNoiseFilter RegionOCRKeyframes::effectiveFilter(const KeyframeNoiseFilter& noiseFilter, std::int64_t width)
{
    KeyframeNoiseFilter filter = noiseFilter;
    if (filter.topRightHeight > 0) {
        filter.topRightWidth = width; // the whole top strip
    }
    return filter;
}

std::pair<std::int64_t, RegionOCRKeyframes::Timing> RegionOCRKeyframes::assign(const images::SharedImage& image, const Pixels& pixels,
    std::uint32_t display, const KeyframeNoiseFilter& noiseFilter, double time, const Recognizer& recognize,
    const PrecomputedRegions* precomputed, const ReadAhead* readAhead)
{
    auto start = m_clock->now(ClockKind::uptime);
    auto elapsedMS = [this](std::chrono::nanoseconds since) {
        return std::chrono::duration<double, std::milli>(m_clock->now(ClockKind::uptime) - since).count();
    };
    Decision decision;
    decision.image = image;
    decision.pixels = pixels;
    decision.display = display;
    decision.width = image ? image->width : 0;
    decision.height = image ? image->height : 0;
    decision.filter = effectiveFilter(noiseFilter, decision.width);
    decision.scale = std::isfinite(noiseFilter.pixelScale) ? noiseFilter.pixelScale : 1.0;
    decision.recognize = &recognize;
    // An empty function is treated like a missing one, so textStep() only has to test the pointer.
    decision.readAhead = readAhead && *readAhead ? readAhead : nullptr;
    auto& timing = decision.timing;
    timing.sampleTime = time;

    // The same image object with the same display and filter gives the same regions, so both the
    // coarse test and the region search are skipped. The stored regions are still measured from
    // the current keyframe, because openKeyframe() discards them.
    bool repeat = m_previousRegions && m_previousRegions->image == image && m_previousRegions->display == display
        && m_previousRegions->noiseFilter == decision.filter;
    std::vector<ChangeRegion> regions;
    bool coarseOpened = false;
    if (repeat) {
        timing.stages.push_back("repeat_previous");
        regions = m_previousRegions->regions;
    } else {
        timing.stages.push_back("coarse_compare");
        // The clusterer's answer is read from its count: if the count grows, the coarse test
        // opened a cluster for this frame.
        auto before = m_baseline.clusterCount();
        m_baseline.assign(*pixels, display, decision.width, decision.height, decision.filter);
        coarseOpened = m_baseline.clusterCount() > before;
    }
    timing.coarseMS = elapsedMS(start);

    bool open = false;
    if (coarseOpened) {
        // openKeyframe() has not run yet, so a count of 0 means there is no earlier keyframe.
        timing.reason = m_clusterCount == 0 ? "initial" : "pixel_or_display";
        timing.pixelMS = timing.coarseMS;
        open = true;
    } else {
        if (!repeat) {
            timing.stages.push_back("change_regions");
            auto regionsStart = m_clock->now(ClockKind::uptime);
            static const std::vector<std::uint8_t> none;
            if (precomputed && m_anchor && precomputed->anchor == m_anchor && precomputed->filter == decision.filter) {
                regions = precomputed->regions;
            } else {
                regions = changeRegions(m_anchor ? *m_anchor : none, *pixels, decision.width, decision.height, decision.filter);
            }
            timing.regionsMS = elapsedMS(regionsStart);
            // Stored before the tests below, so that openKeyframe() can still clear it if this
            // frame becomes the keyframe.
            m_previousRegions = PreviousRegions { image, display, decision.filter, regions };
        }
        timing.regionsFound = std::int64_t(regions.size());
        timing.pixelMS = timing.coarseMS + timing.regionsMS;
        // A region that is large enough by itself opens a keyframe without any text being read.
        if (hasSubstantialRegionChange(regions, noiseFilter.pixelScale)) {
            timing.reason = "regional_visual_changed";
            open = true;
        } else if (!regions.empty() && m_anchorImage) {
            timing.stages.push_back("pixel_stability");
            auto stabilityStart = m_clock->now(ClockKind::uptime);
            auto stable = stableRegions(decision, regions);
            timing.stabilityMS = elapsedMS(stabilityStart);
            if (stable.empty()) {
                // One unstable change is enough to report "pixel_unstable", even if other changes
                // were skipped because they had been checked.
                timing.reason = timing.unstableComponents >= 1 ? "pixel_unstable" : "already_checked";
            } else {
                timing.reason = "text_unchanged";
                timing.stages.push_back("region_ocr");
                auto ocrStart = m_clock->now(ClockKind::uptime);
                // Candidates are the stable changes only, but the text step also gets all regions,
                // to judge what surrounds a glyph.
                open = textStep(decision, stable, regions);
                timing.ocrMS = elapsedMS(ocrStart);
            }
        }
    }
    // Must come before the history is extended: openKeyframe() clears the history, and the new
    // keyframe then becomes its first entry.
    if (open) {
        openKeyframe(decision, coarseOpened);
    }
    timing.totalMS = elapsedMS(start);

    // Pixels and images are added and dropped together, so both lists describe the same frames.
    // Repeated frames are added too.
    m_previousPixels.push_back(pixels);
    m_previousImages.push_back(image);
    if (m_previousPixels.size() > historyLength) {
        m_previousPixels.erase(m_previousPixels.begin());
        m_previousImages.erase(m_previousImages.begin());
    }
    // Later text steps look up only the keyframe, the history and the frame being decided, so
    // crops of other images would never be asked for again. The current image is already in the
    // history here.
    auto kept = m_previousImages;
    kept.push_back(m_anchorImage);
    m_ocrCache.retain(kept);
    // Clusters are numbered from 0, so the current one is the count minus 1.
    return { m_clusterCount - 1, timing };
}

// Makes this frame the reference for all later comparisons. Regions, checked patches and cached
// reads made against the old keyframe must go with it; a leftover patch, for example, would hide a
// change that was never compared with the new keyframe.
void RegionOCRKeyframes::openKeyframe(Decision& decision, bool byCoarseTest)
{
    ++m_clusterCount;
    m_anchor = decision.pixels;
    m_anchorImage = decision.image;
    m_previousRegions.reset();
    m_previousPixels.clear();
    m_previousImages.clear();
    m_checkedPatches.clear();
    m_ocrCache = {};
    m_nextRegion = 0;
    // If the coarse test opened the keyframe, m_baseline has just processed this frame itself.
    // Otherwise it still measures from an older one and is started again with this frame.
    if (!byCoarseTest) {
        // The coarse test measures from the new keyframe.
        m_baseline = PixelKeyframeClusterer();
        m_baseline.assign(*decision.pixels, decision.display, decision.width, decision.height, decision.filter);
    }
    decision.timing.retained = true;
}

// Sorts each change into one of three groups: unstable, already checked, or kept for reading.
// Regions left without changes are dropped, so textStep() never gets an empty candidate. The
// counters go into the decision's timing.
std::vector<ChangeRegion> RegionOCRKeyframes::stableRegions(Decision& decision, const std::vector<ChangeRegion>& regions) const
{
    auto& timing = decision.timing;
    const auto& pixels = *decision.pixels;
    std::vector<ChangeRegion> result;
    for (const auto& region : regions) {
        ChangeRegion kept { region.crop, {} };
        for (const auto& change : region.changes) {
            // The margin of 2 pixels makes the tests include the direct surroundings: a change of
            // 6 x 4 at (10, 10) is tested as 10 x 8 at (8, 8). rememberCheckedPatches() must use
            // the same margin, or its patches would not cover this area.
            auto area = grown(change, 2, double(decision.width), double(decision.height));
            bool stable = decision.isLarge(change);
            // The length test is needed because all_of is true for an empty history. If a small
            // change appears in frame 5, frame 6 still differs from frame 4; frame 7 is compared
            // with 5 and 6 and can pass.
            if (!stable && m_previousPixels.size() == historyLength) {
                stable = std::all_of(m_previousPixels.begin(), m_previousPixels.end(),
                    [&](const Pixels& previous) { return matches(pixels, *previous, area, decision.width); });
            }
            if (!stable) {
                ++timing.unstableComponents;
                continue;
            }
            // The area must lie completely inside the patch, and the whole patch must still match,
            // not just the part under this change.
            bool checked = std::any_of(m_checkedPatches.begin(), m_checkedPatches.end(), [&](const CheckedPatch& patch) {
                return area.intersection(patch.rect) == area && matchesPatch(pixels, patch, decision.width);
            });
            if (checked) {
                ++timing.cachedComponents;
                continue;
            }
            ++timing.stableComponents;
            kept.changes.push_back(change);
        }
        if (!kept.changes.empty()) {
            result.push_back(std::move(kept));
        }
    }
    return result;
}

// Returns true when the frame should open a keyframe, and leaves the reason in the timing. Each
// region read overwrites that reason, so without a keyframe the last one remains. `candidates`
// must not be empty, because its size is used as a divisor.
bool RegionOCRKeyframes::textStep(Decision& decision, const std::vector<ChangeRegion>& candidates, const std::vector<ChangeRegion>& allRegions)
{
    auto& timing = decision.timing;
    auto began = m_clock->now(ClockKind::uptime);
    auto sinceBeganMS = [&] { return std::chrono::duration<double, std::milli>(m_clock->now(ClockKind::uptime) - began).count(); };
    // Every recognition runs through the cache with a recogniser that keeps the budget and times it.
    auto read = [&](const images::SharedImage& image, const Rect& crop, double& bucket) {
        auto timed = [&](const images::SharedImage& cutOut) {
            // Only cache misses get here, so hits use none of the budget. The call is counted
            // before it runs, so a failing recognition uses up a call as well.
            if (timing.ocrCalls >= maximumOcrCalls) {
                throw OCRBudgetError();
            }
            ++timing.ocrCalls;
            auto callStart = m_clock->now(ClockKind::uptime);
            try {
                auto glyphs = (*decision.recognize)(cutOut);
                bucket += std::chrono::duration<double, std::milli>(m_clock->now(ClockKind::uptime) - callStart).count();
                return glyphs;
            } catch (...) {
                bucket += std::chrono::duration<double, std::milli>(m_clock->now(ClockKind::uptime) - callStart).count();
                throw;
            }
        };
        auto [glyphs, hit] = m_ocrCache.recognize(image, crop, timed);
        timing.ocrCacheHits += hit ? 1 : 0;
        return glyphs;
    };

    // Changes of small regions of the whole frame: what lies around a glyph.
    std::vector<Rect> smallRegionChanges;
    // Takes in all regions, including those whose changes were unstable or already checked, since
    // they can still lie next to a glyph.
    for (const auto& region : allRegions) {
        if (region.changes.empty()) {
            continue;
        }
        Rect bounds = region.changes.front();
        for (const auto& change : region.changes) {
            bounds = bounds.unionWith(change);
        }
        // At scale 2 the limit is 384 x 512 pixels. The changes of a region with larger bounds are
        // not used as surroundings.
        if (bounds.width <= 192 * decision.scale && bounds.height <= 256 * decision.scale) {
            smallRegionChanges.insert(smallRegionChanges.end(), region.changes.begin(), region.changes.end());
        }
    }

    const auto count = std::int64_t(candidates.size());
    // Regions are visited in a circle from where the last frame stopped, so a budget that runs out
    // does not always starve the same ones. With m_nextRegion at 5 and 3 candidates the order is
    // 2, 0, 1.
    const std::int64_t first = ((m_nextRegion % count) + count) % count;
    if (decision.readAhead) {
        expectReads(decision, candidates, first);
    }
    const auto& pixels = *decision.pixels;
    for (std::int64_t p = 0; p < count; ++p) {
        std::int64_t k = first + p;
        const auto& region = candidates[std::size_t(k % count)];
        // The first region is always started, because no call has been made yet. Regions answered
        // from the cache do not trigger the time limit either.
        if (timing.ocrCalls > 1 && sinceBeganMS() >= ocrTimeBudgetMS) {
            m_nextRegion = k;
            timing.reason = "ocr_budget";
            return false;
        }
        // Set before reading, so that later exits resume after this region; the budget handler
        // below sets it back.
        m_nextRegion = k + 1;
        ++timing.ocrRegions;
        const Rect& crop = region.crop;
        try {
            std::vector<Rect> changes;
            for (const auto& change : region.changes) {
                // Glyph bounds are relative to the cut-out crop, so the changes are moved into the
                // same coordinates.
                changes.push_back(moved(change, -crop.x, -crop.y));
            }
            // The keyframe's crop is read first: expectReads() has named the frame's crop for
            // another thread, which can work on it in the meantime.
            auto keyframeGlyphs = read(m_anchorImage, crop, timing.ocrCompareMS);
            auto frameGlyphs = read(decision.image, crop, timing.ocrCompareMS);
            std::vector<Rect> surrounding;
            for (const auto& change : smallRegionChanges) {
                surrounding.push_back(moved(change, -crop.x, -crop.y));
            }
            // Moves a glyph back into frame coordinates and rounds it outward, because matches()
            // truncates: a glyph from x 10.4 to 12.6 is tested over columns 10 to 12, where
            // truncation alone would lose column 12.
            auto pixelsChanged = [&](const Rect& r) {
                Rect inFrame = moved(r, crop.x, crop.y);
                Rect whole { std::floor(inFrame.minX()), std::floor(inFrame.minY()), 0, 0 };
                whole.width = std::ceil(inFrame.maxX()) - whole.x;
                whole.height = std::ceil(inFrame.maxY()) - whole.y;
                whole = whole.intersection({ 0, 0, double(decision.width), double(decision.height) });
                return !whole.isEmpty() && !matches(pixels, *m_anchor, whole, decision.width);
            };
            auto n = supportedTextChangeCount(keyframeGlyphs, frameGlyphs, changes, surrounding, pixelsChanged);
            // Ten supported characters are needed; nine or fewer leave the keyframe as it is.
            timing.reason = n > 9 ? "text_changed" : "text_unchanged";
            bool large = std::any_of(region.changes.begin(), region.changes.end(), [&](const Rect& c) { return decision.isLarge(c); });
            // Only a count of zero is remembered. With 1 to 9 changed characters the area stays
            // open, so a later frame reads it again and can find that the text has grown.
            if (n == 0) {
                rememberCheckedPatches(decision, region);
                continue;
            }
            if (n <= 9) {
                continue;
            }
            // Large changes may have come here without a history test, and they open the keyframe
            // without a confirming read.
            if (large) {
                return true;
            }
            // A text change without a large change: it counts once the previous frames show it too.
            if (std::find(timing.stages.begin(), timing.stages.end(), "confirm_text") == timing.stages.end()) {
                timing.stages.push_back("confirm_text");
            }
            bool confirmed = true;
            // Starts with the newest frame, so text that has only just appeared fails at the first
            // read and saves the second. After a failure the loop goes on to the next region.
            for (auto previous = m_previousImages.rbegin(); previous != m_previousImages.rend(); ++previous) {
                if (!sameCharacters(read(*previous, crop, timing.ocrConfirmMS), frameGlyphs)) {
                    timing.reason = "text_pending";
                    confirmed = false;
                    break;
                }
            }
            if (confirmed) {
                return true;
            }
        } catch (const OCRBudgetError&) {
            // The region was not finished, so the next frame begins with it again.
            m_nextRegion = k;
            timing.reason = "ocr_budget";
            return false;
        } catch (const std::exception&) {
            // A region whose text cannot be read counts as changed.
            timing.reason = "ocr_unavailable";
            return true;
        }
    }
    return false;
}

void RegionOCRKeyframes::expectReads(const Decision& decision, const std::vector<ChangeRegion>& candidates, std::int64_t first) const
{
    // This thread reads the keyframe's crop of the first candidate first; its frame crop is the
    // other thread's. Naming the second candidate's crops too cost more than it saved: the budget
    // often ends the step before them, and on two cores the reads nobody asks for take the time
    // of the frames' decoding.
    const auto& crop = candidates[std::size_t(first)].crop;
    std::vector<images::SharedImage> expected;
    if (decision.image && !m_ocrCache.contains(decision.image, crop)) {
        if (auto cut = cutOut(*decision.image, crop)) {
            // This is a separate image object from the one the cache cuts later, so a reader that
            // wants to reuse the result has to recognise it by its pixels, not by identity.
            expected.push_back(images::share(std::move(*cut)));
        }
    }
    (*decision.readAhead)(std::move(expected));
}

// Called when no supported text change was found. While these pixels stay the same,
// stableRegions() skips the changes and no recognition is spent on them.
void RegionOCRKeyframes::rememberCheckedPatches(const Decision& decision, const ChangeRegion& region)
{
    for (const auto& change : region.changes) {
        auto area = grown(change, 2, double(decision.width), double(decision.height));
        if (area.width * area.height * 4 > maximumPatchBytes) {
            continue;
        }
        // An older patch of the same rectangle is replaced, and the new one goes to the end, so
        // the front is always the oldest and is dropped first.
        std::erase_if(m_checkedPatches, [&](const CheckedPatch& patch) { return patch.rect == area; });
        m_checkedPatches.push_back({ area, patch(*decision.pixels, area, decision.width) });
        if (m_checkedPatches.size() > maximumCheckedPatches) {
            m_checkedPatches.erase(m_checkedPatches.begin());
        }
    }
}

} // namespace orvek
