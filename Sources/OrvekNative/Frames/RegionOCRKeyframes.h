#pragma once

// The region-and-text layer of keyframe detection.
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
#include "Platform/Images/SharedImage.h"
#include "Platform/TextRecognition/TextRecognizer.h"

#include <cstdint>
#include <functional>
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

        // The glyphs of `crop` of `image` and whether they came from the cache. Throws CocoaError
        // coderInvalidValue (4866) when the crop cannot be cut out, and the recogniser's errors;
        // the cache is unchanged then.
        std::pair<std::vector<Glyph>, bool> recognize(
            const platform::images::SharedImage& image, const Rect& crop, const Recognizer& recognizer);
        // Keeps only the entries of these images (by identity), in their order.
        void retain(std::span<const platform::images::SharedImage> images);
    };

    static constexpr int channelTolerance = 24;

    [[nodiscard]] static std::vector<ChangeRegion> changeRegions(std::span<const std::uint8_t> keyframe,
        std::span<const std::uint8_t> frame, std::int64_t width, std::int64_t height, const KeyframeNoiseFilter& filter);
    [[nodiscard]] static bool hasSubstantialRegionChange(const std::vector<ChangeRegion>& regions, double scale);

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
};

} // namespace orvek
