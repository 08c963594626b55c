// Output: the prompt text, its status lines, the pointer prompt, timestamps, ranges and image links.

#include "CaptureCore/Session/Capture.h"
#include "CaptureCore/Session/Output.h"
#include "CaptureCore/Session/Session.h"
#include "Platform/Files/FileSystem.h"
#include "Platform/Text/Text.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>

namespace orvek {

namespace {

// The product's web address, named at the end of every prompt.
constexpr std::string_view webAddress = "https://orvek.ai";

// A session shows a screen when it sampled a frame or holds a capture.
bool hasScreen(const Session& session)
{
    return session.frameCount >= 1 || !session.captures.empty();
}

// The label goes into both the timeline line and the alt text of the image link. An automatic
// capture without an aiSelected value counts as not chosen by AI.
std::string kindLabel(const Capture& capture)
{
    switch (capture.kind) {
    case CaptureKind::manual:
        return "manual capture";
    case CaptureKind::drawing:
        return "drawing";
    case CaptureKind::gesture:
        return "gesture";
    case CaptureKind::automatic:
        return capture.aiSelected.value_or(false) ? "AI-selected screenshot" : "selected screenshot";
    }
    // Reached only when kind holds a value outside the cases above, so the function still returns
    // a usable label.
    return "manual capture";
}

// The path of a folder as text, without a trailing separator (the root stays "/").
std::string folderText(const std::filesystem::path& directory)
{
    std::string text = directory.string();
    // The size check keeps a lone "/" from being stripped to nothing and also stops the loop on an
    // empty path. "/a/b//" becomes "/a/b".
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text;
}

// An error while checking counts as no movie, so text() leaves out the video line instead of
// failing the whole prompt.
bool movieExists(const std::filesystem::path& directory, const std::string& movieFilename)
{
    try {
        return platform::files::fileExists(directory / movieFilename);
    } catch (const std::exception&) {
        return false;
    }
}

// Whether "Keyframes" in the folder lists at least one entry named "*.jpg" (case-sensitive).
bool keyframesExist(const std::filesystem::path& directory)
{
    try {
        auto entries = platform::files::contentsOfDirectory(directory / "Keyframes");
        return std::any_of(entries.begin(), entries.end(),
            [](const std::filesystem::path& entry) { return entry.filename().string().ends_with(".jpg"); });
    } catch (const std::exception&) {
        // A folder that cannot be listed is treated like one without keyframes, and the prompt is
        // still built.
        return false;
    }
}

// One block of the recording timeline, ordered by time and then by the order it was added in.
struct TimelineEntry {
    double time = 0;
    std::size_t order = 0;
    std::string text;
};

// A total order also for a time that is not a number, which sorts after every other time.
bool comesBefore(const TimelineEntry& a, const TimelineEntry& b)
{
    // With a plain "<", a NaN time would compare as equivalent to every other time, which breaks
    // the strict weak ordering that std::stable_sort requires. NaN is therefore settled before any
    // times are compared.
    bool aNaN = std::isnan(a.time);
    bool bNaN = std::isnan(b.time);
    if (aNaN != bNaN)
        return bNaN;
    if (!aNaN && a.time != b.time)
        return a.time < b.time;
    // Reached for equal times or two NaN times. Order numbers are unique within one timeline, so
    // no two entries ever tie.
    return a.order < b.order;
}

// Collects speech, captures and their repeats as finished text blocks, then sorts them once. Each
// block carries its own time and order number, so the three kinds can be added one after another
// and still interleave correctly.
std::vector<TimelineEntry> timeline(const Session& session)
{
    std::vector<TimelineEntry> entries;
    std::vector<Speech> speech = session.presentedSpeech();
    for (std::size_t index = 0; index < speech.size(); ++index) {
        const Speech& segment = speech[index];
        // The index equals the number of entries added so far, so captures below continue the same
        // numbering. Speech therefore comes before a screenshot with exactly the same time.
        entries.push_back({ segment.start, index,
            "[" + Output::timestamp(segment.start) + "] "
                + platform::trimmingWhitespaceAndNewlines(segment.text) });
    }

    // Captures shown at the same second are told apart by an image number from the second one on;
    // repeats refer back to the capture with that number.
    std::map<std::string, int> shownAtSecond;
    for (const Capture& capture : session.captures) {
        std::string stamp = Output::timestamp(capture.time);
        // The key is the printed stamp, not the exact time: captures at 65.2 and 65.9 both show
        // "01:05", and the second gets " (image 2)". A new key starts at 0, so the first capture
        // is number 1. Numbers follow the order of session.captures, not the sorted timeline.
        int number = ++shownAtSecond[stamp];
        std::string suffix = number == 1 ? std::string() : " (image " + std::to_string(number) + ")";
        std::string label = kindLabel(capture);
        // The size is read before the new entry is inserted, so it is that entry's own position
        // and stays unique.
        entries.push_back({ capture.time, entries.size(),
            "[" + stamp + "] Screenshot \u2014 " + label + suffix + "\n"
                + Output::imageLink(capture.filename, stamp + " " + label) });
        if (!capture.repeatedAt)
            continue;
        for (double repeat : *capture.repeatedAt) {
            // A repeat is placed at its own time but names the original stamp and suffix. A
            // capture at 65 seconds repeated at 130 reads "[02:10] Same region referenced again
            // (screenshot at 01:05)".
            entries.push_back({ repeat, entries.size(),
                "[" + Output::timestamp(repeat) + "] Same region referenced again (screenshot at " + stamp
                    + suffix + ")" });
        }
    }
    std::stable_sort(entries.begin(), entries.end(), comesBefore);
    return entries;
}

} // namespace

// Without a screen only the transcript has to be finished. This matches statusLines, which lists
// the screenshot and video stages only when there is a screen.
bool Output::Preparation::isComplete(bool hasScreen) const
{
    auto isFinished = [](Stage stage) { return finished.contains(stage); };
    return isFinished(transcript) && (!hasScreen || (isFinished(screenshots) && isFinished(video)));
}

// These words appear in the status lines and are also what fromString matches against, so changing
// one changes both the prompt and the accepted input.
std::string toString(Output::Preparation::Stage stage)
{
    using Stage = Output::Preparation::Stage;
    switch (stage) {
    case Stage::pending:
        return "pending";
    case Stage::raw:
        return "raw";
    case Stage::ready:
        return "ready";
    case Stage::unavailable:
        return "unavailable";
    }
    return "pending";
}

template <>
std::optional<Output::Preparation::Stage> fromString<Output::Preparation::Stage>(std::string_view rawValue)
{
    using Stage = Output::Preparation::Stage;
    // Matching goes through toString, so the spellings cannot drift apart. A new stage must also
    // be added to this list, or its text would read as absent. The comparison is exact, including
    // case.
    for (Stage stage : { Stage::pending, Stage::raw, Stage::ready, Stage::unavailable }) {
        if (rawValue == toString(stage))
            return stage;
    }
    return std::nullopt;
}

std::string Output::timestamp(double seconds)
{
    // Whole seconds, truncated toward zero. Not-a-number and negative times count as 0; a time
    // beyond a 64-bit count of seconds (infinity included) takes the largest count.
    std::int64_t whole = 0;
    // Converting a double outside the 64-bit range is undefined behaviour, so large values are
    // caught before the cast. The limit lies just below 2^63, about 9.223e18. NaN fails both
    // comparisons and leaves 0.
    if (seconds >= 9.2e18)
        whole = std::numeric_limits<std::int64_t>::max();
    else if (seconds > 0)
        whole = static_cast<std::int64_t>(seconds);
    char buffer[48];
    // Minutes are not carried into hours: 3725.9 seconds becomes 3725 and prints as "62:05". The
    // largest count gives 18 minute digits, well within the buffer.
    std::snprintf(buffer, sizeof buffer, "%02" PRId64 ":%02" PRId64, whole / 60, whole % 60);
    return buffer;
}

std::string Output::range(double start, double end)
{
    // An end before the start is raised to the start, so a range never runs backwards: 70 and 65
    // give "[01:10 - 01:10]".
    return "[" + timestamp(start) + " - " + timestamp(std::max(start, end)) + "]";
}

// The capture's own end time wins, then the start of a later capture, and the session's duration
// is the last resort.
std::string Output::captureRange(const Capture& capture, const Session& session)
{
    double end = session.duration;
    if (capture.endTime) {
        end = *capture.endTime;
    } else {
        // The strict comparison skips the capture itself and others taken at the same time. The
        // search stops at the first match in list order, so it finds the nearest later capture
        // only when the list is sorted by time.
        auto later = std::find_if(session.captures.begin(), session.captures.end(),
            [&](const Capture& other) { return other.time > capture.time; });
        if (later != session.captures.end())
            end = later->time;
    }
    return range(capture.time, end);
}

std::string Output::imageLink(const std::string& path, const std::string& alt)
{
    std::string destination = path;
    // In Markdown a space ends a bare link destination and parentheses can confuse it, so such
    // paths go inside angle brackets. Angle brackets within the path would end that form early and
    // are percent-encoded first: "a <1>.png" becomes "<a %3C1%3E.png>".
    if (path.find_first_of(" ()<>") != std::string::npos)
        destination = "<"
            + platform::replacingOccurrences(platform::replacingOccurrences(path, "<", "%3C"), ">", "%3E")
            + ">";
    return "![" + alt + "](" + destination + ")";
}

// Returns one line once preparation is complete, otherwise a status line and the waiting
// instructions. Those instructions quote the same completeStatusLine constant, so the reader waits
// for exactly the text that appears later.
std::vector<std::string> Output::statusLines(const Preparation& preparation, bool hasScreen)
{
    if (preparation.isComplete(hasScreen))
        return { std::string(completeStatusLine) };

    // With a screen the result reads like "Status: preparing. Transcript: raw. Screenshots:
    // pending. Video: pending."; a voice recording stops after the transcript.
    std::vector<std::string> parts { "Transcript: " + toString(preparation.transcript) };
    if (hasScreen) {
        parts.push_back("Screenshots: " + toString(preparation.screenshots));
        parts.push_back("Video: " + toString(preparation.video));
    }
    return {
        "Status: preparing. " + platform::joined(parts, ". ") + ".",
        "Orvek is still preparing this recording. Until the first line says \""
            + std::string(completeStatusLine) + "\" do only this: wait about " + std::to_string(pollSeconds)
            + " seconds, then read this file again. Do not open the screenshots, keyframes or video, and do "
              "not read or act on the transcript yet. If this file stops changing for several minutes, Orvek "
              "may have been closed; use what is here.",
    };
}

// Builds the prompt as a list of blocks and joins them at the end.
std::string Output::text(const Session& session, const std::filesystem::path& directory,
    const std::optional<std::filesystem::path>& /*evidenceDirectory*/, const std::string& movieFilename,
    std::optional<bool> movieAvailable, std::optional<bool> keyframesAvailable,
    const std::optional<Preparation>& preparation)
{
    const bool screen = hasScreen(session);
    std::vector<std::string> blocks;
    if (preparation) {
        // The status must come before every other block, because the waiting instructions tell the
        // reader to check the first line of the file.
        for (std::string& line : statusLines(*preparation, screen))
            blocks.push_back(std::move(line));
    }

    if (screen) {
        blocks.push_back(
            "This is a video recording of my screen and voice. Please carry out the requests and "
            "answer the questions in it.");
        blocks.push_back(
            "Read the transcript alongside the visual evidence in this order, using the files available:\n"
            "1. Highlights (Screenshots/): start with screenshots saved through drawings, gestures, and "
            "manual "
            "captures.\n"
            "2. Keyframes (Keyframes/): if the highlights are not enough, check these screenshots saved when "
            "screen changes were detected. They are not selected for relevance to my speech, and small or "
            "brief "
            "changes may be missing.\n"
            "3. Video: if you still need context, watch the relevant part of the recording.");
        blocks.push_back(
            "Each [mm:ss] timestamp is measured from the start of the recording. Transcript "
            "timestamps mark when I spoke; screenshot timestamps mark when an image was captured "
            "or referenced again. Match them by time and context, including speech before and after "
            "gestures or drawings. Each image shows a moment, not continuous visibility.");
    } else {
        blocks.push_back(
            "This is a voice recording. Please carry out the requests and answer the questions in it.");
        blocks.push_back(
            "Use the transcript below to understand what I\u2019m asking. Each [mm:ss] timestamp marks "
            "when I spoke, measured from the start of the recording.");
    }
    blocks.push_back(
        "The transcript comes from speech recognition and may contain errors. Follow my latest "
        "spoken corrections, and ask a focused question if an essential detail remains unclear.");
    blocks.push_back("If you make changes, briefly summarize what changed and anything left incomplete.");

    blocks.push_back("## Recording timeline");
    for (TimelineEntry& entry : timeline(session))
        blocks.push_back(std::move(entry.text));
    // The stored transcript decides, not the presented one: edited lines alone are no recognised speech.
    if (session.speech.empty())
        blocks.push_back("No speech transcribed.");
    if (session.captures.empty())
        blocks.push_back("No screenshots included.");

    blocks.push_back("## Recording files");
    blocks.push_back("Session folder: " + folderText(directory));
    // A value passed by the caller decides without touching the disk; the folder is checked only
    // when none is given. Passing false therefore hides a movie that exists.
    if (movieAvailable.value_or(false) || (!movieAvailable && movieExists(directory, movieFilename)))
        blocks.push_back("Video: " + movieFilename + ".");
    if (!session.captures.empty())
        blocks.push_back("Screenshot paths are relative to the session folder.");
    if (keyframesAvailable.value_or(false) || (!keyframesAvailable && keyframesExist(directory)))
        blocks.push_back("Keyframes/ uses the same timestamp-based filename format: mm_ss.jpg.");
    blocks.push_back("Made with Orvek \u2014 " + std::string(webAddress));

    // The blank line between blocks keeps each one a separate Markdown paragraph. Single line
    // breaks inside a block, as between a screenshot line and its image, remain.
    return platform::joined(blocks, "\n\n");
}

// Carries only the path of the prompt file, not its content, so the receiver must be able to read
// that file.
std::string Output::pointerPrompt(const std::filesystem::path& promptFile, bool hasScreen)
{
    return "I recorded a " + std::string(hasScreen ? "video" : "voice")
        + " message for you with Orvek. Everything you need is in this file:\n\n" + promptFile.string()
        + "\n\nRead it and carry out what it asks.";
}

} // namespace orvek
