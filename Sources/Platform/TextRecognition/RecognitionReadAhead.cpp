#include "Platform/TextRecognition/RecognitionReadAhead.h"

namespace orvek::platform {

RecognitionReadAhead::RecognitionReadAhead(std::unique_ptr<TextRecognizer> engine, std::shared_ptr<RecognitionMemo> memo)
    : m_engine(std::move(engine))
    , m_memo(std::move(memo))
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
    m_thread.join();
}

void RecognitionReadAhead::expect(std::vector<images::SharedImage> images)
{
    {
        std::lock_guard lock(m_lock);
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
        if (!m_memo->claimIfNew(*image)) {
            continue; // read before, or being read by the caller
        }
        try {
            auto lines = m_engine->recognize(*image);
            m_memo->insert(*image, lines);
        } catch (...) {
            // The caller reads it again when it needs it, and gets the error itself.
            m_memo->abandon(*image);
            continue;
        }
        std::lock_guard lock(m_lock);
        ++m_reads;
    }
}

} // namespace orvek::platform
