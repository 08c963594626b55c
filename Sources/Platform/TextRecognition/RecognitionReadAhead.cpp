/*
 * Reads queued images on one background thread and drops the resulting lines, counting the reads
 * that succeed. m_lock guards the queue, the stop flag and the count, but is not held during a
 * read, so expect() and reads() need not wait for one.
 */
#include "Platform/TextRecognition/RecognitionReadAhead.h"

namespace orvek::platform {

// The thread starts here, so members that run() uses must be declared before m_thread.
RecognitionReadAhead::RecognitionReadAhead(std::unique_ptr<TextRecognizer> reader)
    : m_reader(std::move(reader))
    , m_thread([this] { run(); })
{
}

RecognitionReadAhead::~RecognitionReadAhead()
{
    {
        std::lock_guard lock(m_lock);
        m_stopping = true;
        m_waiting.clear();
    }
    m_changed.notify_all();
    // Waits for a read in progress to finish; images still queued were dropped above.
    m_thread.join();
}

void RecognitionReadAhead::expect(std::vector<images::SharedImage> images)
{
    {
        std::lock_guard lock(m_lock);
        // A new list replaces the old one, but an image already taken by run() is still read.
        m_waiting.clear();
        for (auto& image : images) {
            if (image) {
                m_waiting.push_back(std::move(image));
            }
        }
    }
    m_changed.notify_all();
}

std::int64_t RecognitionReadAhead::reads() const
{
    std::lock_guard lock(m_lock);
    return m_reads;
}

void RecognitionReadAhead::run()
{
    for (;;) {
        images::SharedImage image;
        {
            std::unique_lock lock(m_lock);
            m_changed.wait(lock, [this] { return m_stopping || !m_waiting.empty(); });
            if (m_stopping) {
                return;
            }
            image = std::move(m_waiting.front());
            m_waiting.pop_front();
        }
        try {
            (void)m_reader->recognize(*image);
        } catch (...) {
            // The memo keeps no failed read: the caller reads it again and gets the error itself.
            continue;
        }
        std::lock_guard lock(m_lock);
        ++m_reads;
    }
}

} // namespace orvek::platform
