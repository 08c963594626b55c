// The Electron host's session detail: a stored session as the front end's review reads it, and
// the JSON form of stored values with text dates.

#include "OrvekNative/Bridge/ElectronHost.h"

#include "CaptureCore/Frames/FrameTimeline.h"
#include "CaptureCore/Frames/ReviewTimeline.h"
#include "CaptureCore/Session/Output.h"
#include "CaptureCore/Session/SessionStore.h"

#include "Platform/Time/ISO8601.h"

#include <filesystem>

namespace orvek {

namespace {

using platform::Json;

// Dates as ISO 8601 text with whole seconds. Only written here: the front end never sends a
// stored record back in this form.
const DateCoding& electronDetailDates()
{
    static const DateCoding coding {
        .encode = [](platform::Date date) { return Json(platform::iso8601String(date)); },
        .decode = [](const Json&) -> platform::Date {
            throw JsonError(JsonError::Kind::typeMismatch, "", "text dates are written only");
        },
    };
    return coding;
}

// The JSON form as the front end will read it: written by the canonical writer and read back, so
// a value the writer refuses (a number that is not finite) gives null rather than a reply that
// cannot be sent.
Json electronDetailRoundTrip(const Json& value)
{
    try {
        return platform::parseJson(platform::writeJson(value));
    } catch (const std::exception&) {
        return nullptr;
    }
}

template <typename Element> Json electronDetailList(const std::vector<Element>& elements)
{
    Json list = Json::array();
    for (const auto& element : elements) {
        list.push_back(toJSON(element));
    }
    return electronDetailRoundTrip(list);
}

std::string electronDetailModelText(const std::map<platform::UUID, std::string>& texts, const platform::UUID& id)
{
    auto found = texts.find(id);
    return found == texts.end() ? std::string() : found->second;
}

} // namespace

Json ElectronHost::encoded(const Session& session)
{
    return electronDetailRoundTrip(toJSON(session, electronDetailDates()));
}

Json ElectronHost::encoded(const std::vector<Capture>& captures) { return electronDetailList(captures); }

Json ElectronHost::encoded(const std::vector<Speech>& speech) { return electronDetailList(speech); }

Json ElectronHost::encoded(const AINugget& nugget) { return electronDetailRoundTrip(toJSON(nugget)); }

Json ElectronHost::detail(const Session& session) const
{
    Json result = encoded(session);
    if (!result.is_object()) {
        result = Json::object();
    }
    result["title"] = session.title();
    result["presentedSpeech"] = encoded(session.presentedSpeech());
    result["originalSpeech"] = encoded(Output::passages(session.speech));

    Json intervals = Json::array();
    for (const auto& interval : ReviewTimeline::intervals(session.captures, session.duration)) {
        intervals.push_back(Json {
            { "id", interval.id() },
            { "captureID", interval.capture.id.uuidString() },
            { "start", interval.start },
            { "end", interval.end },
        });
    }
    result["intervals"] = std::move(intervals);

    const auto directory = m_model->store()->directory(session.id);
    std::vector<FrameSample> frames;
    try {
        frames = FrameTimeline::loadForReview(directory);
    } catch (const std::exception&) {
        // A missing or damaged frame log shows as a session without keyframes.
    }
    Json keyframes = Json::array();
    std::size_t position = 0;
    for (const auto& keyframe : FrameTimeline::keyframes(frames, session.duration)) {
        // The file stays as the log names it, relative to the session folder: "asset" and
        // "includeKeyframe" compare and join this same text.
        keyframes.push_back(Json {
            { "id", std::to_string(position++) },
            { "file", keyframe.frame.file },
            { "start", keyframe.frame.time },
            { "end", keyframe.end },
        });
    }
    result["keyframes"] = std::move(keyframes);

    result["canUndo"] = m_model->captureUndoHistory.canUndo(session.id);
    result["movieState"] = electronDetailModelText(m_model->movieStates.get(), session.id);
    result["processingState"] = electronDetailModelText(m_model->processingStates.get(), session.id);
    std::error_code error;
    result["movieAvailable"] = std::filesystem::exists(directory / "walkthrough.mp4", error);

    Json summary = Json::object();
    if (auto nugget = session.presentedNugget()) {
        summary["nugget"] = encoded(*nugget);
    }
    result["summary"] = std::move(summary);
    return result;
}

} // namespace orvek
