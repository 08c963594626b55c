#pragma once

// Text recognition of one image into lines of symbols with their boxes.
//
// Boxes are normalised to the image (0...1 on both axes) with the origin at the bottom-left corner,
// y upward, so callers convert to top-left pixels in one place: x = minX * w, y = (1 - maxY) * h.
// Lines come in reading order; a line's symbols left to right. A symbol is what the engine reads as
// one unit (normally one character); its box is missing when the engine gives none.
//
// TesseractTextRecognizer is the engine on Linux: LSTM, dictionary correction off, sparse-text page
// layout. It reads the configured languages ("eng"); it does not detect languages. Making one costs
// about 100 ms (model loading) and one object must not be used by two threads at once: make one
// per processing task with create(), which fails with TextRecognitionError::Kind::unavailable when
// the language data cannot be loaded. recognize() fails with Kind::recognitionFailed.

#include "Platform/Core/Error.h"
#include "Platform/Images/ImageFile.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvek::platform {

struct NormalizedBox {
    double x = 0; // from the left edge
    double y = 0; // from the bottom edge
    double width = 0;
    double height = 0;

    double maxY() const { return y + height; }
    bool operator==(const NormalizedBox&) const = default;
};

struct RecognizedSymbol {
    std::string text; // UTF-8
    std::optional<NormalizedBox> box;
};

struct RecognizedLine {
    NormalizedBox box;
    std::vector<RecognizedSymbol> symbols;
};

class TextRecognitionError : public Error {
public:
    enum class Kind {
        unavailable, // the engine or its language data could not be loaded
        recognitionFailed, // the engine could not read the image
    };

    TextRecognitionError(Kind kind, std::string detail = {});

    Kind kind;
    std::string detail; // for the log

    static std::string description(Kind kind);
};

class TextRecognizer {
public:
    virtual ~TextRecognizer() = default;
    // The lines of an RGBA image (Platform/Images layout).
    virtual std::vector<RecognizedLine> recognize(const images::Image& image) = 0;
};

class TesseractTextRecognizer final : public TextRecognizer {
public:
    [[nodiscard]] static std::unique_ptr<TesseractTextRecognizer> create(std::string languages = "eng");
    ~TesseractTextRecognizer() override;

    std::vector<RecognizedLine> recognize(const images::Image& image) override;

    struct Engine;

private:
    explicit TesseractTextRecognizer(std::unique_ptr<Engine> engine);
    std::unique_ptr<Engine> m_engine;
};

} // namespace orvek::platform
