#pragma once

// Text recognition of one image into lines of symbols with their boxes.
//
// Boxes are normalised to the image (0...1 on both axes) with the origin at the bottom-left corner,
// y upward, so callers convert to top-left pixels in one place: x = minX * w, y = (1 - maxY) * h.
// Lines come in reading order; a line's symbols left to right. A symbol is what the engine reads as
// one unit (normally one character); its box is missing when the engine gives none.
//
// TesseractTextRecognizer is the engine on Linux: LSTM, dictionary correction off; recognize() reads
// the image as sparse text (lines anywhere, any number of them), recognizeLine() as one line of
// text that fills the image, which reads a line strip more accurately (terminal text above all) at
// the same speed. It reads the configured languages ("eng"); it does not detect languages. Making one costs
// about 100 ms (model loading) and one object must not be used by two threads at once: make one
// per processing task with create(), which fails with TextRecognitionError::Kind::unavailable when
// the language data cannot be loaded. recognize() fails with Kind::recognitionFailed. The keyframe
// review hands it one text line at a time through LineTextRecognizer and a memo. The images
// are screen pixels: the engine is told their resolution (screenResolution) rather than guessing it
// from the text, which would also write a line to standard error on every call; the messages of
// its image library (Leptonica), which it prints and then goes on, are switched off in the process.
//
// Tesseract's OpenMP threads make one small image many times slower on a busy machine, so every
// process that recognises text runs with OMP_THREAD_LIMIT=1. The OpenMP runtime reads the variable
// once, when it is loaded with the process, so setting it later does nothing. The choice: the
// process restarts itself once with the variable set. Each executable that recognises text (the
// program, the benchmarks) calls ensureRecognitionThreadLimit() first thing in main(); the test
// executables get the variable from their CTest environment. A value the user set is kept.

#include "Platform/Core/Error.h"
#include "Platform/Images/ImageFile.h"

#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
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

// The variable and the value every process that recognises text runs with.
inline constexpr const char* recognitionThreadLimitVariable = "OMP_THREAD_LIMIT";
inline constexpr const char* recognitionThreadLimit = "1";

// When OMP_THREAD_LIMIT is missing from the environment: sets it to 1 and replaces the process by a
// new run of `executable` (this program by default) with the same arguments (`argv`, ending with a
// null pointer) and otherwise the same environment. The new run finds the variable set and goes on,
// so it happens at most once. Returns when the variable was already set (whatever its value), or
// when the restart failed: the process then goes on with the OpenMP default, told on standard error.
void ensureRecognitionThreadLimit(char** argv, const char* executable = "/proc/self/exe");

class TextRecognizer {
public:
    virtual ~TextRecognizer() = default;
    // The lines of an RGBA image (Platform/Images layout).
    virtual std::vector<RecognizedLine> recognize(const images::Image& image) = 0;
    // The same for an image known to hold one line of text; an engine without a single-line mode
    // reads it as any image.
    virtual std::vector<RecognizedLine> recognizeLine(const images::Image& image) { return recognize(image); }
};

class TesseractTextRecognizer final : public TextRecognizer {
public:
    // Pixels per inch the engine is told of every image: a screen's, at one image pixel a screen pixel.
    static constexpr int screenResolution = 96;

    [[nodiscard]] static std::unique_ptr<TesseractTextRecognizer> create(std::string languages = "eng");
    ~TesseractTextRecognizer() override;

    std::vector<RecognizedLine> recognize(const images::Image& image) override;
    std::vector<RecognizedLine> recognizeLine(const images::Image& image) override;

    struct Engine;

private:
    explicit TesseractTextRecognizer(std::unique_ptr<Engine> engine);
    std::vector<RecognizedLine> read(const images::Image& image, bool oneLine);
    std::unique_ptr<Engine> m_engine;
};

// A text recogniser that reads each distinct image once: an image with the same size and pixels as
// one read before (whichever object holds them), in the same mode (recognize() or recognizeLine()),
// is answered with the lines read then, without running the engine again.
//
// Text recognition of the same pixels gives the same lines, so the memo changes only how long a
// call takes. The keyframe review reads the same screen area again and again (the keyframe's crop
// after every new keyframe, a frame that returns to earlier content); each costs tens of
// milliseconds in the engine and microseconds here.
//
// Memory is bounded: at most `capacity` bytes of pixels and lines are kept (64 MiB by default), the
// least recently used image dropped first; an image larger than the bound is read and not kept. A failed read is not
// kept: the engine's error reaches the caller, and the next call reads the image again.
//
// RecognitionMemo holds what was read and may be shared by several threads, each reading through
// its own MemoizingTextRecognizer and engine (an engine serves one thread at a time, see above).
// A thread that starts reading an image claims it; another thread asking for the same pixels
// meanwhile waits for that read and takes its lines instead of running a second engine on them
// (when the read fails, the waiting thread claims the image and reads it itself). Whoever reads
// an image, the lines are the engine's lines for those pixels, so what a caller gets never
// depends on which thread read it or when.
class RecognitionMemo {
public:
    static constexpr std::size_t defaultCapacity = std::size_t { 64 } << 20;

    explicit RecognitionMemo(std::size_t capacity = defaultCapacity)
        : m_capacity(capacity)
    {
    }

    // Keeps the lines of an image, and ends this thread's claim on it when it has one. `oneLine`:
    // read as one line (recognizeLine()); an image is kept apart for each mode.
    void insert(const images::Image& image, const std::vector<RecognizedLine>& lines, bool oneLine = false);

    // The lines of an image read before or being read by another thread now (waiting for that
    // read); nothing when the caller has claimed the image instead: it then reads the image and
    // calls insert(), or abandon() when the read fails. `image` must stay alive while claimed.
    [[nodiscard]] std::optional<std::vector<RecognizedLine>> findOrClaim(const images::Image& image, bool oneLine = false);
    // Ends a claim without lines; a thread waiting for the image claims it next.
    void abandon(const images::Image& image, bool oneLine = false);

    std::int64_t hits() const;
    std::int64_t misses() const;
    // findOrClaim() calls that waited for another thread's read.
    std::int64_t waits() const;

private:
    struct Entry {
        std::uint64_t hash = 0;
        images::Image image;
        std::vector<RecognizedLine> lines;
        std::size_t bytes = 0;
    };
    struct Claim {
        std::uint64_t hash = 0;
        const images::Image* image = nullptr; // the claimant's, alive while claimed
    };

    std::list<Entry>::iterator findLocked(std::uint64_t hash, const images::Image& image);
    std::vector<Claim>::iterator claimLocked(std::uint64_t hash, const images::Image& image);
    void endClaimLocked(std::uint64_t hash, const images::Image& image);

    const std::size_t m_capacity;
    mutable std::mutex m_lock;
    std::condition_variable m_claimEnded;
    std::list<Entry> m_entries; // most recently used first
    std::vector<Claim> m_claims; // images being read now
    std::size_t m_bytes = 0;
    std::int64_t m_hits = 0;
    std::int64_t m_misses = 0;
    std::int64_t m_waits = 0;
};

class MemoizingTextRecognizer final : public TextRecognizer {
public:
    // Reads through `engine` (which must outlive this object) into `memo`.
    MemoizingTextRecognizer(TextRecognizer& engine, std::shared_ptr<RecognitionMemo> memo);
    // Reads through an engine of its own.
    MemoizingTextRecognizer(std::unique_ptr<TextRecognizer> engine, std::shared_ptr<RecognitionMemo> memo);

    std::vector<RecognizedLine> recognize(const images::Image& image) override;
    std::vector<RecognizedLine> recognizeLine(const images::Image& image) override;

private:
    std::vector<RecognizedLine> read(const images::Image& image, bool oneLine);

    std::unique_ptr<TextRecognizer> m_ownEngine; // when it has its own
    TextRecognizer& m_engine;
    std::shared_ptr<RecognitionMemo> m_memo;
};

} // namespace orvek::platform
