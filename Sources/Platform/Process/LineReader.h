#pragma once

// Lines read from a descriptor (a pipe from a parent process) on a thread of their own.
//
// LineBuffer cuts bytes into lines at line feeds (0x0A) only; a carriage return is an ordinary
// byte. It holds at most `limit` bytes: append() refuses, before any line is taken out, a chunk
// that leaves more than `limit` bytes buffered, so memory stays within the limit plus one chunk.
// A plain value; one thread at a time.
//
// LineReader owns one thread that blocks reading the descriptor (which it does not own) and posts
// every complete line, in arrival order, to the executor it was given, then exactly one end: end of
// input, more than `limit` bytes buffered, or a read error. Bytes after the last line feed are
// dropped at the end; an unterminated last line is never handed over. The handlers run on the
// executor only, never on the reader thread. Destroying the reader stops its thread (a blocked
// read is woken through an event descriptor) and joins it; handlers already posted still run.

#include "Platform/Async/Forward.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace orvek::platform {

class LineBuffer {
public:
    explicit LineBuffer(std::size_t limit)
        : m_limit(limit)
    {
    }

    // False, with the buffer unchanged, when the bytes would leave more than `limit` buffered.
    [[nodiscard]] bool append(std::span<const char> bytes);
    // The next complete line without its line feed, or nothing when no line feed is buffered.
    [[nodiscard]] std::optional<std::string> nextLine();
    [[nodiscard]] std::size_t size() const { return m_bytes.size() - m_start; }

private:
    std::size_t m_limit;
    std::string m_bytes;
    std::size_t m_start = 0; // bytes before it were handed out as lines
};

class LineReader {
public:
    enum class End {
        endOfInput,
        overflow,
        readError,
    };

    struct Handlers {
        std::function<void(std::string line)> line;
        std::function<void(End end)> end;
    };

    // Starts the thread. Throws std::system_error when the thread or its wake-up descriptor cannot
    // be made.
    [[nodiscard]] static std::unique_ptr<LineReader> start(
        int descriptor, std::size_t limit, Executor executor, Handlers handlers);

    ~LineReader();
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;

private:
    LineReader() = default;
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace orvek::platform
