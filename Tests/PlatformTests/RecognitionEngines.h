#pragma once

// Text recognition engines for the tests of the memo and the read-ahead: each reads one line whose
// only symbol is its name followed by the first pixel's red byte, so a result tells which engine
// read which image.

#include "Platform/TextRecognition/TextRecognizer.h"

#include <condition_variable>
#include <algorithm>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orvek::platform::recognitionfakes {

inline images::Image redImage(std::uint8_t red, std::uint32_t width = 4)
{
    images::Image result { width, 2, std::vector<std::uint8_t>(std::size_t(width) * 2 * 4, 255) };
    result.pixels[0] = red;
    return result;
}

inline std::string firstSymbol(const std::vector<RecognizedLine>& lines)
{
    return lines.at(0).symbols.at(0).text;
}

// Holds every read until open() (then lets all through); failing reads throw once let through.
// Any thread may call its members.
class GatedEngine final : public TextRecognizer {
public:
    explicit GatedEngine(std::string name, bool failing = false)
        : m_name(std::move(name))
        , m_failing(failing)
    {
    }

    std::vector<RecognizedLine> recognize(const images::Image& image) override
    {
        std::unique_lock lock(m_lock);
        m_seen.push_back(image.pixels.at(0));
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return m_open; });
        if (m_failing) {
            throw TextRecognitionError(TextRecognitionError::Kind::recognitionFailed, "scripted");
        }
        return { RecognizedLine { {}, { RecognizedSymbol { m_name + std::to_string(image.pixels.at(0)), std::nullopt } } } };
    }

    // Waits until a read of the image with this red byte has started.
    void waitForRead(std::uint8_t red)
    {
        std::unique_lock lock(m_lock);
        m_changed.wait(lock, [&] { return std::find(m_seen.begin(), m_seen.end(), red) != m_seen.end(); });
    }
    void open()
    {
        std::lock_guard lock(m_lock);
        m_open = true;
        m_changed.notify_all();
    }
    std::vector<std::uint8_t> seen() const
    {
        std::lock_guard lock(m_lock);
        return m_seen;
    }

private:
    const std::string m_name;
    const bool m_failing;
    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<std::uint8_t> m_seen; // red bytes of the images whose read started
    bool m_open = false;
};

// Hands the reads to an engine that the test keeps (the read-ahead owns its engine, and the test
// looks at what was read after the read-ahead is gone).
class BorrowedEngine final : public TextRecognizer {
public:
    explicit BorrowedEngine(TextRecognizer& engine)
        : m_engine(engine)
    {
    }
    std::vector<RecognizedLine> recognize(const images::Image& image) override { return m_engine.recognize(image); }

private:
    TextRecognizer& m_engine;
};

// Until `count` threads wait in the memo for another thread's read (the memo's own figure).
inline void waitForWaiters(const RecognitionMemo& memo, std::int64_t count)
{
    while (memo.waits() < count) {
        std::this_thread::yield();
    }
}

} // namespace orvek::platform::recognitionfakes
