#pragma once

// The region-and-text layer of keyframe detection.
//
// assign() is the keyframe decision for one frame of a session, frames in time order: a coarse
// pixel test against the keyframe, change regions, a stability filter and text recognition of the
// changed regions, each run only when the cheaper ones did not decide. It returns the frame's
// cluster number and a Timing record of what it did and why. Durations are read from the injected
// clock (uptime), so the 120 ms recognition budget is exact in tests. One object serves one pass
// over one session; it is a value used by one task at a time.
//
// A caller that computes change regions ahead, on another thread, passes them to assign() as
// PrecomputedRegions with the keyframe pixels they were measured from; assign() takes them only
// when those are still its keyframe's pixels (the same buffer) and the filter is its effective one,
// and computes them itself otherwise, so the decision is the same either way.
//
// A caller with a second recognition engine on another thread passes a ReadAhead: before its
// first recognition the text step names the frame's crop of its first candidate region, which it
// asks for right after the keyframe's crop of that region (nothing when the cache holds it, which
// also drops what was named for an earlier frame). Reading it meanwhile is the caller's business;
// the recogniser must answer the same glyphs for the same pixels whoever read them, so the
// decision is unchanged (only the time it takes, and so how often the recognition budget runs out).
//
// changeRegions() turns the keyframe's and the frame's full-size pixels into a short, ordered list
// of regions: a crop to read with text recognition and the bounding boxes of the changed pixels in
// it. hasSubstantialRegionChange() says whether one region is large enough to count by itself.
// recognize() reads an image into per-character glyphs, OCRCache keeps recognised crops keyed by
// image identity, and supportedTextChangeCount() counts the inserted or removed characters that
// changed pixels support.
//
// Rectangles are in pixels with the origin at the top-left corner, y downward. All static members
// are pure; OCRCache is a value owned by one keyframe decision. Everything runs on the calling
// thread (the post-recording processing task).

#include "CaptureCore/Frames/KeyframeNoiseFilter.h"
#include "CaptureCore/Frames/PixelKeyframeClusterer.h"
#include "Platform/Json/Json.h"
#include "Platform/Time/Clock.h"
#include "Platform/Images/SharedImage.h"
#include "Platform/TextRecognition/TextRecognizer.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace orvek {

class RegionOCRKeyframes {
public:
    struct Rect {
        double x = 0;
        double y = 0;
        double width = 0;
        double height = 0;

        double minX() const { return x; }
        double minY() const { return y; }
        double maxX() const { return x + width; }
        double maxY() const { return y + height; }
        bool isEmpty() const { return !(width > 0 && height > 0); }
        // A positive area in common (touching edges do not count).
        bool intersects(const Rect& other) const;
        Rect intersection(const Rect& other) const; // empty (all zero) when they do not intersect
        Rect unionWith(const Rect& other) const;
        Rect insetBy(double dx, double dy) const { return { x + dx, y + dy, width - 2 * dx, height - 2 * dy }; }

        bool operator==(const Rect&) const = default;
    };

    struct ChangeRegion {
        Rect crop;
        std::vector<Rect> changes;

        bool operator==(const ChangeRegion&) const = default;
    };

    struct Glyph {
        std::string character; // one user-perceived character
        Rect bounds;

        bool operator==(const Glyph&) const = default;
    };

    using Recognizer = std::function<std::vector<Glyph>(const platform::images::SharedImage&)>;
    // Told, before the text step reads anything, the cut-out crops it will pass to the recogniser
    // after its first, in the order another thread should read them (see assign()).
    using ReadAhead = std::function<void(std::vector<platform::images::SharedImage>)>;

    // Recognised crops by image identity, least recently used first; at most 64 entries and
    // 1,048,576 cost units (48 plus the UTF-8 length of the character per glyph).
    struct OCRCache {
        static constexpr std::size_t maximumEntries = 64;
        static constexpr std::int64_t maximumCost = 1'048'576;

        struct Entry {
            platform::images::SharedImage image;
            Rect crop;
            std::vector<Glyph> glyphs;
            std::int64_t cost = 0;
        };

        std::vector<Entry> entries;
        std::int64_t cost = 0;

        // Whether the glyphs of `crop` of `image` are kept (the next recognize() is a hit).
        [[nodiscard]] bool contains(const platform::images::SharedImage& image, const Rect& crop) const;
        // The glyphs of `crop` of `image` and whether they came from the cache. Throws CocoaError
        // coderInvalidValue (4866) when the crop cannot be cut out, and the recogniser's errors;
        // the cache is unchanged then.
        std::pair<std::vector<Glyph>, bool> recognize(
            const platform::images::SharedImage& image, const Rect& crop, const Recognizer& recognizer);
        // Keeps only the entries of these images (by identity), in their order.
        void retain(std::span<const platform::images::SharedImage> images);
    };

    static constexpr int channelTolerance = 24;

    // What one decision did and why. JSON form: every field by name, all required.
    struct Timing {
        std::int64_t schemaVersion = 2;
        std::int64_t implementationVersion = 2;
        std::int64_t detectorVersion = 14;
        double sampleTime = 0;
        double coarseMS = 0;
        double regionsMS = 0;
        double stabilityMS = 0;
        double pixelExtractionMS = 0;
        double jpegMS = 0;
        double imageDecodeMS = 0;
        double captureMS = 0;
        std::int64_t regionsFound = 0;
        std::int64_t stableComponents = 0;
        std::int64_t unstableComponents = 0;
        std::int64_t cachedComponents = 0;
        std::int64_t ocrRegions = 0;
        std::vector<std::string> stages;
        double totalMS = 0;
        double pixelMS = 0;
        double ocrMS = 0;
        double ocrCompareMS = 0;
        double ocrConfirmMS = 0;
        std::int64_t ocrCalls = 0;
        std::int64_t ocrCacheHits = 0;
        bool retained = false;
        std::string reason = "unchanged";

        bool operator==(const Timing&) const = default;
    };

    // A small area whose text was read and found unchanged, with the frame's pixels inside it.
    struct CheckedPatch {
        Rect rect;
        std::vector<std::uint8_t> pixels;
    };

    // The per-frame recognition budget ran out (a fifth recognition).
    class OCRBudgetError : public platform::Error {
    public:
        enum class Kind { exhausted };
        OCRBudgetError()
            : platform::Error("The text recognition budget of the frame is exhausted.")
        {
        }
        Kind kind = Kind::exhausted;
    };

    // Full-size pixels (width x height x 4 bytes), shared between the keyframe and the history.
    using Pixels = std::shared_ptr<const std::vector<std::uint8_t>>;

    // Change regions of a frame measured from `anchor` with the effective `filter`.
    struct PrecomputedRegions {
        Pixels anchor;
        KeyframeNoiseFilter filter;
        std::vector<ChangeRegion> regions;
    };

    explicit RegionOCRKeyframes(std::shared_ptr<const platform::Clock> clock = platform::SystemClock::shared());

    // The decision for one frame: its cluster number (from 0) and what was done.
    std::pair<std::int64_t, Timing> assign(const platform::images::SharedImage& image, const Pixels& pixels, std::uint32_t display,
        const KeyframeNoiseFilter& noiseFilter, double time, const Recognizer& recognize,
        const PrecomputedRegions* precomputed = nullptr, const ReadAhead* readAhead = nullptr);

    // The filter the decision applies for a frame `width` pixels wide: a noise strip at the top
    // covers the whole width.
    [[nodiscard]] static KeyframeNoiseFilter effectiveFilter(const KeyframeNoiseFilter& noiseFilter, std::int64_t width);

    // A recogniser function reading with a text recognition engine.
    [[nodiscard]] static Recognizer recognizer(platform::TextRecognizer& engine);

    std::int64_t clusterCount() const { return m_clusterCount; }
    const Pixels& anchor() const { return m_anchor; } // the current keyframe's pixels, none before the first
    std::int64_t nextRegion() const { return m_nextRegion; }
    const std::vector<CheckedPatch>& checkedPatches() const { return m_checkedPatches; }
    const OCRCache& ocrCache() const { return m_ocrCache; }

    // Whether fewer than 4 pixels differ inside `rect` (false for buffers of different lengths).
    [[nodiscard]] static bool matches(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b, const Rect& rect, std::int64_t width);
    // The bytes of the pixels inside `rect`, row by row.
    [[nodiscard]] static std::vector<std::uint8_t> patch(std::span<const std::uint8_t> pixels, const Rect& rect, std::int64_t width);
    [[nodiscard]] static bool matchesPatch(std::span<const std::uint8_t> pixels, const CheckedPatch& patch, std::int64_t width);

    [[nodiscard]] static std::vector<ChangeRegion> changeRegions(std::span<const std::uint8_t> keyframe,
        std::span<const std::uint8_t> frame, std::int64_t width, std::int64_t height, const KeyframeNoiseFilter& filter);
    [[nodiscard]] static bool hasSubstantialRegionChange(const std::vector<ChangeRegion>& regions, double scale);

    // The crop cut out of an image, as the cache hands it to the recogniser: made integral
    // (outward) and clipped to the image; nothing when nothing is left.
    [[nodiscard]] static std::optional<platform::images::Image> cutOut(const platform::images::Image& image, const Rect& crop);

    // The glyphs of an image in reading order; whitespace never becomes a glyph. Throws the
    // recogniser's TextRecognitionError.
    [[nodiscard]] static std::vector<Glyph> recognize(platform::TextRecognizer& recognizer, const platform::images::Image& image);

    // Edits of the shortest edit script between the two glyph texts (greedy forward Myers,
    // removals before insertions on ties): indices of removed glyphs of `old` and inserted glyphs
    // of `new`, each in increasing order.
    struct EditScript {
        std::vector<std::size_t> removals;
        std::vector<std::size_t> insertions;
    };
    [[nodiscard]] static EditScript editScript(const std::vector<Glyph>& old, const std::vector<Glyph>& new_);

    [[nodiscard]] static std::int64_t supportedTextChangeCount(const std::vector<Glyph>& old, const std::vector<Glyph>& new_,
        const std::vector<Rect>& changes, const std::optional<std::vector<Rect>>& surroundingChanges,
        const std::function<bool(const Rect&)>& pixelsChanged);

private:
    struct PreviousRegions {
        platform::images::SharedImage image;
        std::uint32_t display = 0;
        KeyframeNoiseFilter noiseFilter;
        std::vector<ChangeRegion> regions;
    };
    struct Decision; // the state of one assign() call

    void openKeyframe(Decision& decision, bool byCoarseTest);
    std::vector<ChangeRegion> stableRegions(Decision& decision, const std::vector<ChangeRegion>& regions) const;
    bool textStep(Decision& decision, const std::vector<ChangeRegion>& candidates, const std::vector<ChangeRegion>& allRegions);
    void rememberCheckedPatches(const Decision& decision, const ChangeRegion& region);
    void expectReads(const Decision& decision, const std::vector<ChangeRegion>& candidates, std::int64_t first) const;

    std::shared_ptr<const platform::Clock> m_clock;
    PixelKeyframeClusterer m_baseline;
    Pixels m_anchor;
    platform::images::SharedImage m_anchorImage;
    std::vector<Pixels> m_previousPixels;
    std::vector<platform::images::SharedImage> m_previousImages;
    std::vector<CheckedPatch> m_checkedPatches;
    std::optional<PreviousRegions> m_previousRegions;
    std::int64_t m_clusterCount = 0;
    OCRCache m_ocrCache;
    std::int64_t m_nextRegion = 0;
};

platform::Json toJSON(const RegionOCRKeyframes::Timing& timing);
void fromJSON(const platform::Json& json, RegionOCRKeyframes::Timing& timing);

} // namespace orvek
