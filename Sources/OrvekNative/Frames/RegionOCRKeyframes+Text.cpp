/*
 * Turns image crops into glyphs and counts the character changes between two glyph lists.
 * OCRCache::recognize() answers from its entries or cuts the crop, runs the recogniser it is given
 * and stores the result. supportedTextChangeCount() then runs editScript() on the old and new
 * glyphs and keeps only the edits that changed pixels account for. Glyph bounds are relative to
 * the image that was read, so changes compared with them must use the same origin.
 */
#include "OrvekNative/Frames/RegionOCRKeyframes.h"

#include "Platform/Files/CocoaError.h"
#include "Platform/Images/ImageDrawing.h"
#include "Platform/Text/Text.h"

#include <algorithm>
#include <cmath>
#include <unicode/utf8.h>

namespace orvek {

using namespace platform;
using Rect = RegionOCRKeyframes::Rect;
using Glyph = RegionOCRKeyframes::Glyph;

namespace {

bool isWhitespaceCharacter(std::string_view character)
{
    // A character is whitespace when its first code point is (Swift's Character.isWhitespace).
    UChar32 scalar = 0;
    std::int32_t offset = 0;
    // U8_NEXT reads the first byte without checking the length, so the view must not be empty.
    // Malformed UTF-8 gives a negative value, which counts as not being whitespace, so the
    // character is kept.
    U8_NEXT(reinterpret_cast<const std::uint8_t*>(character.data()), offset, std::int32_t(character.size()), scalar);
    return scalar >= 0 && isWhitespaceOrNewline(char32_t(scalar));
}

std::int64_t costOf(const std::vector<Glyph>& glyphs)
{
    std::int64_t cost = 0;
    for (const auto& glyph : glyphs) {
        cost += 48 + std::int64_t(glyph.character.size());
    }
    return cost;
}

} // namespace

std::optional<images::Image> RegionOCRKeyframes::cutOut(const images::Image& image, const Rect& crop)
{
    // A buffer that does not fit the stated size is refused before anything is copied from it, and
    // non-finite values before they are converted to integers.
    if (image.width == 0 || image.height == 0 || image.pixels.size() != std::size_t(image.width) * image.height * 4
        || !std::isfinite(crop.x) || !std::isfinite(crop.y) || !std::isfinite(crop.width) || !std::isfinite(crop.height)) {
        return std::nullopt;
    }
    // Rounds outward and then clips: x from 10.2 to 20.5 becomes columns 10 to 20, a width of 11.
    double left = std::max(std::floor(crop.minX()), 0.0);
    double top = std::max(std::floor(crop.minY()), 0.0);
    double right = std::min(std::ceil(crop.maxX()), double(image.width));
    double bottom = std::min(std::ceil(crop.maxY()), double(image.height));
    // The separate test for an empty crop is needed because of the rounding: a width of 0 at x
    // 10.5 would otherwise become one column, from 10 to 11.
    if (!(right > left) || !(bottom > top) || crop.isEmpty()) {
        return std::nullopt;
    }
    return images::cropped(image, std::uint32_t(left), std::uint32_t(top), std::uint32_t(right - left), std::uint32_t(bottom - top));
}

std::vector<Glyph> RegionOCRKeyframes::recognize(TextRecognizer& recognizer, const images::Image& image)
{
    // Boxes are fractions of this image, so for a crop the glyph positions count from the crop's
    // corner, not the frame's.
    double w = image.width;
    double h = image.height;
    std::vector<Glyph> glyphs;
    for (const auto& line : recognizer.recognize(image)) {
        for (const auto& symbol : line.symbols) {
            // A symbol without its own box takes the box of the whole line. If a symbol holds
            // several characters, each gets the same box.
            const NormalizedBox& box = symbol.box ? *symbol.box : line.box;
            for (auto character : graphemeClusters(symbol.text)) {
                if (isWhitespaceCharacter(character)) {
                    continue;
                }
                // Normalised boxes count y from the bottom; glyphs from the top.
                glyphs.push_back({ std::string(character), { box.x * w, (1 - box.maxY()) * h, box.width * w, box.height * h } });
            }
        }
    }
    return glyphs;
}

std::pair<std::vector<Glyph>, bool> RegionOCRKeyframes::OCRCache::recognize(
    const images::SharedImage& image, const Rect& crop, const Recognizer& recognizer)
{
    auto hit = std::find_if(entries.begin(), entries.end(),
        [&](const Entry& entry) { return entry.image == image && entry.crop == crop; });
    if (hit != entries.end()) {
        // Moved out before erasing and put back at the end, which marks the entry as most recently
        // used. The total cost does not change.
        Entry entry = std::move(*hit);
        entries.erase(hit);
        entries.push_back(std::move(entry));
        return { entries.back().glyphs, true };
    }
    auto cut = image ? cutOut(*image, crop) : std::nullopt;
    if (!cut) {
        throw CocoaError(CocoaError::Code::coderInvalidValue);
    }
    auto glyphs = recognizer(images::share(std::move(*cut)));
    std::int64_t entryCost = costOf(glyphs);
    // A result above the whole limit is returned but not stored; making room for it would empty
    // the cache and still not be enough. With one-byte characters at 49 units each, this happens
    // from 21,400 glyphs.
    if (entryCost > maximumCost) {
        return { std::move(glyphs), false };
    }
    // Drops the least recently used entries from the front until both the entry count and the cost
    // leave room for the new one.
    while (!entries.empty() && (entries.size() >= maximumEntries || cost + entryCost > maximumCost)) {
        cost -= entries.front().cost;
        entries.erase(entries.begin());
    }
    entries.push_back({ image, crop, glyphs, entryCost });
    cost += entryCost;
    return { std::move(glyphs), false };
}

// Leaves the order of use unchanged, so asking does not protect an entry from being dropped.
bool RegionOCRKeyframes::OCRCache::contains(const images::SharedImage& image, const Rect& crop) const
{
    return std::any_of(entries.begin(), entries.end(), [&](const Entry& entry) { return entry.image == image && entry.crop == crop; });
}

void RegionOCRKeyframes::OCRCache::retain(std::span<const images::SharedImage> images)
{
    std::erase_if(entries, [&](const Entry& entry) { return std::find(images.begin(), images.end(), entry.image) == images.end(); });
    // The total is added up again from what is left, so it stays equal to the sum of the entries.
    cost = 0;
    for (const auto& entry : entries) {
        cost += entry.cost;
    }
}

RegionOCRKeyframes::EditScript RegionOCRKeyframes::editScript(const std::vector<Glyph>& old, const std::vector<Glyph>& new_)
{
    // Greedy forward Myers: V[k] is the furthest x on diagonal k = x - y after d edits. On a tie
    // the move right (a removal from old) wins, so the same texts always give the same script.
    const std::int64_t n = std::int64_t(old.size());
    const std::int64_t m = std::int64_t(new_.size());
    // Leaves one spare slot beyond the outermost diagonals, so that reading k - 1 and k + 1 stays
    // in range. For lengths 3 and 2 the offset is 6 and V has 13 slots.
    const std::int64_t offset = n + m + 1;
    std::vector<std::int64_t> v(std::size_t(2 * offset + 1), 0);
    std::vector<std::vector<std::int64_t>> trace; // V before each step d, for the walk back
    auto equal = [&](std::int64_t x, std::int64_t y) { return old[std::size_t(x)].character == new_[std::size_t(y)].character; };
    std::int64_t found = -1;
    for (std::int64_t d = 0; d <= n + m && found < 0; ++d) {
        // Only diagonals -d to d are copied, since the walk back looks at no others. The copies
        // grow with the square of the edit count: 10 edits store 121 values.
        trace.emplace_back(v.begin() + (offset - d), v.begin() + (offset + d + 1));
        // After d edits only diagonals with the same parity as d can be reached, hence the step of
        // 2.
        for (std::int64_t k = -d; k <= d; k += 2) {
            std::int64_t x = (k == -d || (k != d && v[offset + k - 1] < v[offset + k + 1])) ? v[offset + k + 1] : v[offset + k - 1] + 1;
            std::int64_t y = x - k;
            while (x < n && y < m && equal(x, y)) {
                ++x;
                ++y;
            }
            v[offset + k] = x;
            if (x >= n && y >= m) {
                found = d;
                break;
            }
        }
    }
    // Walks back from the end of both texts, one edit per step. For "ab" against "b" the search
    // ends at d = 1 on diagonal 1; the step back leads to x = 0 on diagonal 0, so index 0, the
    // "a", is a removal.
    EditScript script;
    std::int64_t x = n;
    std::int64_t y = m;
    for (std::int64_t d = found; d > 0; --d) {
        const auto& before = trace[std::size_t(d)]; // holds diagonals -d ... d of V after step d - 1
        auto at = [&](std::int64_t k) { return before[std::size_t(k + d)]; };
        std::int64_t k = x - y;
        // Must make the same choice as the forward search, including ties, or the walk would leave
        // the path that was found.
        bool down = k == -d || (k != d && at(k - 1) < at(k + 1));
        std::int64_t previousK = down ? k + 1 : k - 1;
        std::int64_t previousX = at(previousK);
        std::int64_t previousY = previousX - previousK;
        if (down) {
            script.insertions.push_back(std::size_t(previousY));
        } else {
            script.removals.push_back(std::size_t(previousX));
        }
        x = previousX;
        y = previousY;
    }
    // The indices were collected from the end of the texts; reversing puts them in increasing
    // order.
    std::reverse(script.removals.begin(), script.removals.end());
    std::reverse(script.insertions.begin(), script.insertions.end());
    return script;
}

// Returns the larger of the two counts rather than their sum, so a replaced character counts once:
// "cat" turned into "dog" gives 3 removals and 3 insertions, and a result of 3 if all are
// supported.
std::int64_t RegionOCRKeyframes::supportedTextChangeCount(const std::vector<Glyph>& old, const std::vector<Glyph>& new_,
    const std::vector<Rect>& changes, const std::optional<std::vector<Rect>>& surroundingChanges,
    const std::function<bool(const Rect&)>& pixelsChanged)
{
    const auto& surrounding = surroundingChanges ? *surroundingChanges : changes;
    auto counts = [&](const Glyph& glyph) {
        const Rect& r = glyph.bounds;
        double h = r.height;
        // Reaches one glyph height to each side and three above and below: a glyph of 8 x 10 at
        // (100, 100) gives 28 x 70 at (90, 70). A change taller than 20 that overlaps this area
        // rules the glyph out.
        Rect neighbourhood = r.insetBy(-h, -3 * h);
        for (const auto& change : surrounding) {
            if (change.height > 2 * h && change.intersects(neighbourhood)) {
                return false;
            }
        }
        // The glyph must also overlap a change of the region being read; a change that is only
        // nearby does not support it.
        if (std::none_of(changes.begin(), changes.end(), [&](const Rect& change) { return change.intersects(r); })) {
            return false;
        }
        return pixelsChanged(r);
    };
    auto script = editScript(old, new_);
    std::int64_t removals = 0;
    std::int64_t insertions = 0;
    // Removed glyphs are tested where they stood in the old text, inserted ones where they stand
    // in the new.
    for (auto index : script.removals) {
        removals += counts(old[index]) ? 1 : 0;
    }
    for (auto index : script.insertions) {
        insertions += counts(new_[index]) ? 1 : 0;
    }
    return std::max(removals, insertions);
}

} // namespace orvek
