#pragma once

// Reads images that a text recognition caller will ask for soon, on a thread of its own, through a
// reader of its own that keeps what it reads in the RecognitionMemo the caller reads through.
//
//   auto memo = std::make_shared<RecognitionMemo>();
//   RecognitionReadAhead ahead(std::make_unique<MemoizingTextRecognizer>(TesseractTextRecognizer::create(), memo));
//   MemoizingTextRecognizer reader(*engine, memo);
//   ahead.expect({ b });           // b is read on the read-ahead thread ...
//   reader.recognize(*a);          // ... while this thread reads a,
//   reader.recognize(*b);          // then takes b's lines (waiting for the read when it still runs)
//
// The reader may also split an image into parts it reads through the memo (LineTextRecognizer over
// a MemoizingTextRecognizer); the caller's reader then meets the same parts in the memo.
//
// Guarantees:
// - The caller's results do not depend on the read-ahead: it only fills the memo, which answers
//   with the engine's lines for the same pixels whoever read them. An image the caller asks for
//   while the read-ahead reads it is not read twice (the caller waits, see RecognitionMemo); one the
//   read-ahead has not started is read by the caller itself, never waited for. Images the memo has
//   are not read again.
// - expect() replaces the images still waiting (the caller's plans changed). A read that fails is
//   dropped: the caller, asking for that image, reads it again and gets the engine's error itself.
// - Destruction waits for a running read, starts no other and joins the thread.
// expect() may be called from any thread; the reader is used on the read-ahead thread only. The
// images are shared, so they stay alive while waiting or being read.

#include "Platform/Images/SharedImage.h"
#include "Platform/TextRecognition/TextRecognizer.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace orvek::platform {

class RecognitionReadAhead {
public:
    explicit RecognitionReadAhead(std::unique_ptr<TextRecognizer> reader);
    ~RecognitionReadAhead();

    RecognitionReadAhead(const RecognitionReadAhead&) = delete;
    RecognitionReadAhead& operator=(const RecognitionReadAhead&) = delete;

    // The images to read next, in this order, instead of those still waiting.
    void expect(std::vector<images::SharedImage> images);

    // Images this object read without an error (for the benchmarks' figures).
    std::int64_t reads() const;

private:
    void run();

    std::unique_ptr<TextRecognizer> m_reader;
    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    std::deque<images::SharedImage> m_waiting;
    std::int64_t m_reads = 0;
    bool m_stopping = false;
    std::thread m_thread; // last: started once everything above is ready
};

} // namespace orvek::platform
