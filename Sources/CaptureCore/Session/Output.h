#pragma once

// The text builders of a session: the Markdown prompt that tells an AI agent what a recording is
// and how to read its files, the status lines at its top while the session is still being
// processed, the short pointer prompt for the clipboard, the "[mm:ss]" timestamps and ranges used
// in every text, the HTML page made from the prompt, and the grouping of raw transcript segments
// into passages.
//
// Output holds only static operations; it has no instances. Every operation is pure and may be
// called from any thread, except that text() looks at the file system twice (whether the movie
// file exists and whether the keyframe folder holds JPEG files); both look-ups treat every failure
// as absence. Nothing here throws for bad input.
//
// Times are printed as whole seconds. Stored times are always finite; a time that is not (or is
// beyond the range of a 64-bit count of seconds) prints as if it were 0 or the largest count.

#include "CaptureCore/Session/Coding.h"
#include "CaptureCore/Session/Speech.h"

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace orvek {

struct Capture;
struct Session;

class Output {
public:
    Output() = delete;

    // The single status line of a session whose products are all final.
    static constexpr std::string_view completeStatusLine = "Status: complete.";
    // The wait in seconds that the preparing notice asks an agent to keep between reads.
    static constexpr int pollSeconds = 15;

    // The readiness of a session's three products. The application model keeps one per session
    // being processed and moves each stage from pending through raw to ready or unavailable.
    struct Preparation {
        enum class Stage {
            pending, // nothing produced yet
            raw, // available in a first, unprocessed form
            ready, // final
            unavailable, // will not be produced
        };

        // The stages after which nothing more will change: ready and unavailable.
        static const std::set<Stage> finished;
        // All three stages ready.
        static const Preparation complete;

        Stage transcript = Stage::pending;
        Stage screenshots = Stage::pending;
        Stage video = Stage::pending;

        // The transcript is finished and, when the session has a screen, so are the screenshots
        // and the video.
        [[nodiscard]] bool isComplete(bool hasScreen) const;

        bool operator==(const Preparation&) const = default;
    };

    // The Markdown prompt of a session: blocks joined with one blank line. File names are read
    // relative to `directory`. `evidenceDirectory` is accepted and not used. The movie line is
    // written when `movieAvailable` is true or, when it is absent, when `directory`/`movieFilename`
    // exists; the keyframe line likewise from `keyframesAvailable` or from "Keyframes" in
    // `directory` holding a ".jpg" entry. With a preparation, its status lines come first.
    [[nodiscard]] static std::string text(const Session& session, const std::filesystem::path& directory,
        const std::optional<std::filesystem::path>& evidenceDirectory, const std::string& movieFilename,
        std::optional<bool> movieAvailable, std::optional<bool> keyframesAvailable,
        const std::optional<Preparation>& preparation);

    // "Status: complete." alone when the preparation is complete; otherwise the preparing line
    // listing the stages and the notice that asks an agent to wait and read the file again.
    [[nodiscard]] static std::vector<std::string> statusLines(const Preparation& preparation, bool hasScreen);

    // The clipboard text that names the prompt file and asks the agent to carry it out.
    [[nodiscard]] static std::string pointerPrompt(const std::filesystem::path& promptFile, bool hasScreen);

    // Whole minutes and seconds, "%02d:%02d"; negative times count as 0 and minutes do not wrap
    // at 60 ("100:00").
    [[nodiscard]] static std::string timestamp(double seconds);

    // "[start - end]", the end never earlier than the start.
    [[nodiscard]] static std::string range(double start, double end);

    // The range of a capture: to its end time, else to the time of the first later capture of the
    // session (in list order), else to the session's duration.
    [[nodiscard]] static std::string captureRange(const Capture& capture, const Session& session);

    // A Markdown image. A path holding a space, a parenthesis or an angle bracket is written in
    // angle brackets, its own angle brackets as "%3C" and "%3E". The alternative text is taken as is.
    [[nodiscard]] static std::string imageLink(const std::string& path, const std::string& alt);

    // Groups raw transcript segments into readable passages, in order. Consecutive segments are
    // joined (texts concatenated as they stand, the passage keeping its start and taking the later
    // end) until the passage ends a sentence or the joined text, trimmed, would pass 100 characters.
    // Never fails; an empty list gives an empty list.
    [[nodiscard]] static std::vector<Speech> passages(const std::vector<Speech>& speech);

    // The self-contained HTML page of a prompt made by text(): the status badge, the instructions
    // folded away, the movie as a sticky player, the timeline, and the file notes folded away.
    // Understands exactly the Markdown that text() writes; any other text becomes escaped
    // paragraphs. Deliberately minimal markup: unquoted attributes where safe, and the last
    // details element left open.
    [[nodiscard]] static std::string html(const std::string& markdown);

private:
    // Whether a passage's text ends a sentence before the next segment's text.
    static bool endsSentence(const std::string& text, const std::string& next);
};

inline const std::set<Output::Preparation::Stage> Output::Preparation::finished {
    Output::Preparation::Stage::ready, Output::Preparation::Stage::unavailable
};
inline const Output::Preparation Output::Preparation::complete { Output::Preparation::Stage::ready,
    Output::Preparation::Stage::ready, Output::Preparation::Stage::ready };

// The raw words of the stages, as written in the status lines: "pending", "raw", "ready" and
// "unavailable".
[[nodiscard]] std::string toString(Output::Preparation::Stage stage);
template <>
[[nodiscard]] std::optional<Output::Preparation::Stage> fromString<Output::Preparation::Stage>(
    std::string_view rawValue);

} // namespace orvek
