#pragma once

// One recorded walkthrough: its identity and times, capture switches, raw transcript, AI result,
// captures, counts, processing state and the user's edits. Identified by its id; it has no
// equality of its own.
//
// The derived values (expiresAt, validAI, presentedSpeech, presentedNugget, title) are computed
// afresh on every call; nothing is cached, so they always follow the current fields.
//
// Coded form: the keys are the field names; "endedAt", "ai", "customTitle", "editedSpeech" and
// "editedNugget" are optional (missing or null reads as absent, absent is not written), every
// other key is required. Dates take the form of the DateCoding the caller passes.
// A plain value: copies may be read and written on any thread; whoever shares one guards it.

#include "CaptureCore/AI/AINugget.h"
#include "CaptureCore/AI/AIResult.h"
#include "CaptureCore/Session/Capture.h"
#include "CaptureCore/Session/CaptureOptions.h"
#include "CaptureCore/Session/Coding.h"
#include "CaptureCore/Session/Speech.h"
#include "Platform/Time/Clock.h"
#include "Platform/UUID/UUID.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvek {

struct Session {
    // The expiry of a session kept without expiry: later than every real expiry date, and a
    // finite number that survives every stored form unchanged (year 4001, as Foundation has it).
    static constexpr platform::Date distantFuture { 63113904000.0 };

    // A new recording: version 1, a new id, created at the given time (by default the process
    // clock's current date), retention 30 days, all capture switches on, state "recording", empty
    // notice and lists, every optional field absent.
    explicit Session(platform::Date createdAt = platform::defaultClock()->date());

    std::int64_t version = 1; // format version of the record
    platform::UUID id; // names the session's folder and its database rows
    platform::Date createdAt;
    std::optional<platform::Date> endedAt;
    double duration = 0; // seconds
    double audioOffset = 0; // recording time at which the audio file begins
    std::int64_t retentionDays = 30; // 0 keeps the session without expiry
    CaptureOptions options;
    std::vector<Speech> speech; // the raw transcript
    std::optional<AIResult> ai;
    std::vector<Capture> captures;
    std::int64_t frameCount = 0;
    std::int64_t keyframeCount = 0;
    std::string state = "recording"; // "recording", "processing", "ready" or "failed"
    std::string notice; // empty when there is none
    std::optional<std::string> customTitle;
    std::optional<std::vector<Speech>> editedSpeech;
    std::optional<AINugget> editedNugget;

    // createdAt plus retentionDays whole days of 86,400 s; distantFuture when retentionDays is 0.
    [[nodiscard]] platform::Date expiresAt() const;
    // ai, but only while its sourceDigest equals the digest of the current raw speech.
    [[nodiscard]] std::optional<AIResult> validAI() const;
    // The transcript to show: the edited speech, else the valid AI passages, else the raw speech
    // grouped into passages.
    [[nodiscard]] std::vector<Speech> presentedSpeech() const;
    // The title, summary and points to show: the edited nugget, else the valid AI nugget.
    [[nodiscard]] std::optional<AINugget> presentedNugget() const;
    // The display title: the custom title when not empty, the edited nugget's title, the valid AI
    // title, the first 72 characters of the joined speech, or "Screen recording".
    [[nodiscard]] std::string title() const;
};

// Dates in the given form; the two-argument forms use seconds since 2001-01-01 00:00:00 UTC.
[[nodiscard]] Json toJSON(
    const Session& session, const DateCoding& dates = DateCoding::secondsSinceReferenceDate());
void fromJSON(const Json& json, Session& session, const DateCoding& dates);
void fromJSON(const Json& json, Session& session);

} // namespace orvek
