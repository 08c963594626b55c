#pragma once

// Reads an image of screen text one text line at a time.
//
// The image's ground is the colour most of its border pixels have. Rows holding no pixel that
// stands out from the ground (more than `groundTolerance` on a channel) separate the lines; rows
// one or two apart stay together, so the dot of an i or a thin line never splits a line. Each line
// becomes a strip of its own: cut to the columns where its pixels stand out, with `margin` pixels
// of plain ground around it, every pixel near the ground painted as the ground itself, and on a
// dark ground (luma below 128) the colours inverted, so the reader always sees dark text on a light
// ground. The strips go to the line reader top to bottom; their lines come back with boxes in the
// whole image, in that order. A strip is read as one line (TextRecognizer::recognizeLine()) unless
// its rows may hold several lines, lines set so close that no plain row parts them: two runs of
// dense rows (at least half as many pixels off the ground as the fullest row) with a sparse row
// (less than a quarter of that) between them; such a strip, and a part read as it is, is read as
// any image (recognize()).
//
// Why: a recognition engine takes about as long for a line as for the same line among others, and
// a screen area read again (the keyframe's crop after the frame's, a line that moved) mostly holds
// lines read before. A strip depends only on its own rows' pixels (not on the lines above or below
// it, nor on compression noise near the ground), so a line reader that remembers what it read
// (MemoizingTextRecognizer) answers such a line without reading it again. The inverted strips also
// spare the engine its second, inverted read of light text on a dark ground.
//
// An image without one clear ground (fewer than nine in ten border pixels near the colour most of
// them have) is split into parts that have one: first into panels side by side, runs of columns
// whose grounds (the colour most of a column's pixels have, when it covers more than half of them)
// stay within the tolerance of each other, such as a terminal beside a light window; else into bars
// one above another, runs of rows found the same way, such as a window above the desktop's bar.
// When the grounds do not split it so, the same is tried with edges: runs that begin where a column
// (row) differs from the one before along a quarter of its length without a break, such as the
// border of a dialog covering a corner of a terminal, less than half of it either way.
// A part without a clear ground is split again, the other way first, up to three splits deep; parts
// narrower than the margin (border lines) hold no text and are passed over, and so are thin lines
// along a part's sides that lie off its ground all along (a window's edge the crop cuts), which
// would otherwise join the text lines beside them into one. The lines of the parts are cut out as
// above, part by part (panels from the left, bars from the top), each on its own ground. When some
// part still has no clear ground (a picture, text cut off by a window's edge), that part goes to
// the reader whole, as it is, and the other parts' lines as strips; only an image that cannot be
// split at all goes to the reader whole. An image with no pixel off the ground has no lines and is
// not handed to the reader. A malformed image fails with TextRecognitionError::Kind::
// recognitionFailed; the reader's errors reach the caller. Pure apart from the reader: the same
// image and reader give the same lines.
//
// Reading the parts instead of the whole image also keeps the reader from inventing characters out
// of a coloured bar or a cut-off line at the image's edge, and from fusing a text caret with the
// letter beside it.

#include "Platform/TextRecognition/TextRecognizer.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace orvek::platform {

class LineTextRecognizer final : public TextRecognizer {
public:
    static constexpr int groundTolerance = 24;
    static constexpr std::uint32_t margin = 8;

    // A line cut out for reading, and where its top-left corner lies in the image (the margin can
    // put it above or left of the image).
    struct Strip {
        images::Image image;
        std::int64_t x = 0;
        std::int64_t y = 0;
        // Read as one line.
        bool oneLine = true;
    };

    explicit LineTextRecognizer(std::unique_ptr<TextRecognizer> lineReader);

    std::vector<RecognizedLine> recognize(const images::Image& image) override;

    // The strips of an image (see above), among them the parts read as they are; nothing when it is
    // read whole.
    [[nodiscard]] static std::optional<std::vector<Strip>> strips(const images::Image& image);
    // Whether a strip whose rows have these counts of pixels off the ground holds one line (above).
    [[nodiscard]] static bool holdsOneLine(const std::vector<std::uint32_t>& rowCounts);

private:
    std::unique_ptr<TextRecognizer> m_lineReader;
};

} // namespace orvek::platform
