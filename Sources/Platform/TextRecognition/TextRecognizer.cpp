/*
 * Reads images into lines of symbols through Tesseract and keeps the results in a bounded memo
 * that several threads can share. A memoizing read asks the memo first: it gets stored lines,
 * waits while another thread reads equal pixels, or receives a claim. The claimant runs the engine
 * without holding the memo's mutex, then ends the claim with insert() or abandon(); with neither,
 * threads waiting for those pixels would stay blocked. Entries, claims and counters change only
 * under that mutex.
 */
#include "Platform/TextRecognition/TextRecognizer.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string_view>
#include <unistd.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

// Leptonica's message threshold (its header defines TRUE, FALSE, NULL and more, which must not
// reach the files compiled after this one); 6 is its "no messages" level.
extern "C" int setMsgSeverity(int severity);

namespace orvek::platform {

namespace {
constexpr int leptonicaSilent = 6;
} // namespace

// description() is static, so it can supply the base class's message before this object's own
// members exist.
TextRecognitionError::TextRecognitionError(Kind kind, std::string detail)
    : Error(description(kind))
    , kind(kind)
    , detail(std::move(detail))
{
}

std::string TextRecognitionError::description(Kind kind)
{
    switch (kind) {
    case Kind::unavailable:
        return "Text recognition is unavailable.";
    case Kind::recognitionFailed:
        return "The text of the image could not be recognized.";
    }
    // Reached only by a value outside the enumeration.
    return "Text recognition failed.";
}

void ensureRecognitionThreadLimit(char** argv, const char* executable)
{
    if (std::getenv(recognitionThreadLimitVariable) != nullptr || argv == nullptr || argv[0] == nullptr) {
        return;
    }
    // Must come before execv(), which hands the current environment to the new run. Restarting
    // after a failed setenv() would find the variable missing again and loop.
    if (::setenv(recognitionThreadLimitVariable, recognitionThreadLimit, 1) != 0) {
        return;
    }
    ::execv(executable, argv);
    // Still here: the restart failed. The variable stays set for child processes.
    std::fprintf(stderr, "Could not restart with %s=%s (%s); text recognition may run slower.\n",
        recognitionThreadLimitVariable, recognitionThreadLimit, std::strerror(errno));
}

// Defined here so that the header needs only a forward declaration and its includers never see
// Tesseract's headers.
struct TesseractTextRecognizer::Engine {
    tesseract::TessBaseAPI api;
};

TesseractTextRecognizer::TesseractTextRecognizer(std::unique_ptr<Engine> engine)
    : m_engine(std::move(engine))
{
}

TesseractTextRecognizer::~TesseractTextRecognizer()
{
    m_engine->api.End();
}

std::unique_ptr<TesseractTextRecognizer> TesseractTextRecognizer::create(std::string languages)
{
    // Leptonica, the engine's image library, reports every crop region it clips (thousands of lines
    // over a long review) on standard error; the engine goes on either way, so nothing is printed.
    static std::once_flag quiet;
    // The threshold is global to the process, so one call serves every engine, even when several
    // threads create theirs at once.
    std::call_once(quiet, [] { setMsgSeverity(leptonicaSilent); });
    auto engine = std::make_unique<Engine>();
    // Dictionary correction off: screen text (code, names, numbers) is read as it is. The resolution
    // is given, never estimated (the estimate is also written to standard error). The engine's own
    // progress messages ("Detected 2 diacritics") go nowhere.
    std::vector<std::string> names { "load_system_dawg", "load_freq_dawg", "user_defined_dpi", "debug_file" };
    // Paired with the names by position: user_defined_dpi gets "96", debug_file gets "/dev/null".
    // They go in through Init() because the dictionary switches count only while the language data
    // loads; its last argument, false, lets debug parameters be set too.
    std::vector<std::string> values { "0", "0", std::to_string(screenResolution), "/dev/null" };
    if (engine->api.Init(nullptr, languages.c_str(), tesseract::OEM_LSTM_ONLY, nullptr, 0, &names, &values, false) != 0) {
        throw TextRecognitionError(TextRecognitionError::Kind::unavailable, "no language data for " + languages);
    }
    return std::unique_ptr<TesseractTextRecognizer>(new TesseractTextRecognizer(std::move(engine)));
}

std::vector<RecognizedLine> TesseractTextRecognizer::recognize(const images::Image& image)
{
    return read(image, false);
}

std::vector<RecognizedLine> TesseractTextRecognizer::recognizeLine(const images::Image& image)
{
    return read(image, true);
}

std::vector<RecognizedLine> TesseractTextRecognizer::read(const images::Image& image, bool oneLine)
{
    // SetImage() gets a bare pointer and trusts the sizes, so a short buffer would be read past
    // its end. A 100 x 20 image must hold 8000 bytes; widening to size_t first keeps the product
    // from wrapping at 32 bits.
    if (image.width == 0 || image.height == 0 || image.pixels.size() != std::size_t(image.width) * image.height * 4) {
        throw TextRecognitionError(TextRecognitionError::Kind::recognitionFailed, "malformed image");
    }
    auto& api = m_engine->api;
    // Set on every call, since the engine keeps the mode of the previous read.
    api.SetPageSegMode(oneLine ? tesseract::PSM_SINGLE_LINE : tesseract::PSM_SPARSE_TEXT);
    // Handed over as RGBA, 4 bytes per pixel; Tesseract makes its own grey copy.
    api.SetImage(image.pixels.data(), int(image.width), int(image.height), 4, int(image.width) * 4);
    // Applies to the image just set, so it has to follow SetImage().
    api.SetSourceResolution(screenResolution);
    if (api.Recognize(nullptr) != 0) {
        api.Clear();
        throw TextRecognitionError(TextRecognitionError::Kind::recognitionFailed, "Recognize failed");
    }
    double w = image.width;
    double h = image.height;
    // Turns top-left pixel edges into a bottom-left box. In a 200 x 100 image, left 20, top 10,
    // right 60, bottom 30 gives x 0.1, y 0.7, width 0.2, height 0.2.
    auto normalized = [w, h](int left, int top, int right, int bottom) {
        return NormalizedBox { left / w, 1 - bottom / h, (right - left) / w, (bottom - top) / h };
    };
    std::vector<RecognizedLine> lines;
    std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
    if (it && !it->Empty(tesseract::RIL_SYMBOL)) {
        do {
            if (it->Empty(tesseract::RIL_SYMBOL)) {
                // In a do-while loop, continue still evaluates the condition, so Next() moves on.
                continue;
            }
            int left = 0, top = 0, right = 0, bottom = 0;
            // The empty() test opens a line even if the first symbol met is not at a line's start,
            // so lines.back() below is valid.
            if (lines.empty() || it->IsAtBeginningOf(tesseract::RIL_TEXTLINE)) {
                RecognizedLine line;
                if (it->BoundingBox(tesseract::RIL_TEXTLINE, &left, &top, &right, &bottom)) {
                    line.box = normalized(left, top, right, bottom);
                }
                lines.push_back(std::move(line));
            }
            std::unique_ptr<char[]> text(it->GetUTF8Text(tesseract::RIL_SYMBOL));
            if (!text) {
                continue;
            }
            RecognizedSymbol symbol;
            symbol.text = text.get();
            if (it->BoundingBox(tesseract::RIL_SYMBOL, &left, &top, &right, &bottom)) {
                symbol.box = normalized(left, top, right, bottom);
            }
            lines.back().symbols.push_back(std::move(symbol));
        } while (it->Next(tesseract::RIL_SYMBOL));
    }
    api.Clear();
    return lines;
}

namespace {

// The mode is the hash's lowest bit flipped: the same pixels read in the two modes never match.
std::uint64_t hashOf(const images::Image& image, bool oneLine)
{
    std::string_view bytes(reinterpret_cast<const char*>(image.pixels.data()), image.pixels.size());
    // Width and height take separate halves, so 4 x 2 and 2 x 4 images with the same bytes differ.
    // Entries and claims store no mode: this bit alone keeps the two modes apart, so lookups must
    // always compare the hash.
    return std::hash<std::string_view> {}(bytes) ^ (std::uint64_t { image.width } << 32 | image.height) ^ (oneLine ? 1u : 0u);
}

// An estimate: it counts contents, not spare capacity or list overhead. The entry stores the
// figure, so eviction subtracts exactly what insertion added.
std::size_t bytesOf(const images::Image& image, const std::vector<RecognizedLine>& lines)
{
    std::size_t bytes = sizeof(images::Image) + image.pixels.size();
    for (const auto& line : lines) {
        bytes += sizeof(RecognizedLine);
        for (const auto& symbol : line.symbols) {
            bytes += sizeof(RecognizedSymbol) + symbol.text.size();
        }
    }
    return bytes;
}

} // namespace

// Call with m_lock held. The hash rules out most entries cheaply; the full comparison then keeps a
// collision from returning another image's lines.
std::list<RecognitionMemo::Entry>::iterator RecognitionMemo::findLocked(std::uint64_t hash, const images::Image& image)
{
    return std::find_if(m_entries.begin(), m_entries.end(),
        [&](const Entry& entry) { return entry.hash == hash && entry.image == image; });
}

std::vector<RecognitionMemo::Claim>::iterator RecognitionMemo::claimLocked(std::uint64_t hash, const images::Image& image)
{
    return std::find_if(m_claims.begin(), m_claims.end(),
        [&](const Claim& claim) { return claim.hash == hash && *claim.image == image; });
}

void RecognitionMemo::endClaimLocked(std::uint64_t hash, const images::Image& image)
{
    // Only the claimant's own object ends its claim: equal pixels held by a waiting thread do not.
    auto claim = std::find_if(m_claims.begin(), m_claims.end(),
        [&](const Claim& claim) { return claim.hash == hash && claim.image == &image; });
    if (claim != m_claims.end()) {
        m_claims.erase(claim);
        // Wakes all, because threads waiting for different images share this one condition.
        m_claimEnded.notify_all();
    }
}

std::optional<std::vector<RecognizedLine>> RecognitionMemo::findOrClaim(const images::Image& image, bool oneLine)
{
    // Hashed before locking, so other threads are not held up while the pixels are scanned.
    const auto hash = hashOf(image, oneLine);
    std::unique_lock lock(m_lock);
    bool waited = false;
    // Every wake starts over: the lines may have arrived, the read may have failed or been too
    // large to keep, or some other image's claim may have ended. Of several waiters finding
    // neither entry nor claim, the first claims and the rest wait again.
    for (;;) {
        auto entry = findLocked(hash, image);
        if (entry != m_entries.end()) {
            // Moves the node to the front without copying it, which marks it as most recently
            // used.
            m_entries.splice(m_entries.begin(), m_entries, entry);
            ++m_hits;
            return m_entries.front().lines;
        }
        if (claimLocked(hash, image) == m_claims.end()) {
            break;
        }
        // Another thread reads these pixels now: its lines are the ones this read would give.
        if (!waited) {
            waited = true;
            ++m_waits;
        }
        m_claimEnded.wait(lock);
    }
    ++m_misses;
    m_claims.push_back({ hash, &image });
    return std::nullopt;
}

// Needs the same image object and mode as the claim; an equal copy ends nothing.
void RecognitionMemo::abandon(const images::Image& image, bool oneLine)
{
    const auto hash = hashOf(image, oneLine);
    std::lock_guard lock(m_lock);
    endClaimLocked(hash, image);
}

void RecognitionMemo::insert(const images::Image& image, const std::vector<RecognizedLine>& lines, bool oneLine)
{
    const auto hash = hashOf(image, oneLine);
    const auto bytes = bytesOf(image, lines);
    std::lock_guard lock(m_lock);
    // Ended first, so the claim goes even when the lines are not kept. Waiters cannot look until
    // the lock is released, by which time any new entry is in place.
    endClaimLocked(hash, image);
    if (bytes > m_capacity || findLocked(hash, image) != m_entries.end()) {
        return; // too large to keep, or read by another thread meanwhile
    }
    // With capacity 100, entries of 40 (newer) and 50 (older) and 30 to add, 120 is too much: the
    // 50 goes and the total becomes 70.
    while (!m_entries.empty() && m_bytes + bytes > m_capacity) {
        m_bytes -= m_entries.back().bytes;
        m_entries.pop_back();
    }
    m_entries.push_front({ hash, image, lines, bytes });
    m_bytes += bytes;
}

std::int64_t RecognitionMemo::hits() const
{
    std::lock_guard lock(m_lock);
    return m_hits;
}

std::int64_t RecognitionMemo::misses() const
{
    std::lock_guard lock(m_lock);
    return m_misses;
}

std::int64_t RecognitionMemo::waits() const
{
    std::lock_guard lock(m_lock);
    return m_waits;
}

MemoizingTextRecognizer::MemoizingTextRecognizer(TextRecognizer& engine, std::shared_ptr<RecognitionMemo> memo)
    : m_engine(engine)
    , m_memo(std::move(memo))
{
}

MemoizingTextRecognizer::MemoizingTextRecognizer(std::unique_ptr<TextRecognizer> engine, std::shared_ptr<RecognitionMemo> memo)
    : m_ownEngine(std::move(engine))
    , m_engine(*m_ownEngine)
    , m_memo(std::move(memo))
{
}

std::vector<RecognizedLine> MemoizingTextRecognizer::recognize(const images::Image& image)
{
    return read(image, false);
}

std::vector<RecognizedLine> MemoizingTextRecognizer::recognizeLine(const images::Image& image)
{
    return read(image, true);
}

std::vector<RecognizedLine> MemoizingTextRecognizer::read(const images::Image& image, bool oneLine)
{
    // An image without text is a hit too: its empty list still counts as a value in the optional.
    if (auto lines = m_memo->findOrClaim(image, oneLine)) {
        return std::move(*lines);
    }
    std::vector<RecognizedLine> lines;
    try {
        lines = oneLine ? m_engine.recognizeLine(image) : m_engine.recognize(image);
    } catch (...) {
        // Releases the claim before the engine's exception goes on unchanged, so a waiting thread
        // can try the image itself.
        m_memo->abandon(image, oneLine);
        throw;
    }
    m_memo->insert(image, lines, oneLine);
    return lines;
}

} // namespace orvek::platform
