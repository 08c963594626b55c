/*
 * Checks the prompt that is written for a recording, from the whole document down to its small
 * parts. Four sample sessions are turned into Markdown, and that Markdown into a page, and both
 * are compared with golden files. The remaining tests call the helpers directly for timestamps,
 * ranges, image links, status lines and the pointer prompt, so that a difference in a golden file
 * can be traced to the rule behind it. One test works in a temporary folder, because the prompt
 * looks at the disk when it is not told whether the movie and keyframes exist.
 */
#include "CaptureCore/Session/Output.h"
#include "CaptureCore/Session/Session.h"
#include "GoldenFile.h"
#include "Platform/Files/FileSystem.h"
#include "TestSupport/TemporaryDirectory.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

using namespace orvek;
using orvek::platform::Date;
using Stage = Output::Preparation::Stage;

namespace {

// Only a path to print, containing a space. No files are expected there, which matters for the
// VoiceOnly case, where absent flags make the prompt look in this folder.
const std::filesystem::path sessionFolder = "/Users/me/Library/Application Support/Orvek/Sessions/"
                                            "6F1C2A34-9B8E-4D21-A7C5-3E0F11D2B9A4";

// Gives fixed values to the constructor arguments that the tests do not vary. Tests that need an
// end time, repeats or a selection flag set them on the returned object before it is copied into a
// session.
Capture capture(double time, std::string filename, CaptureKind kind)
{
    return Capture(time, std::nullopt, std::move(filename), kind, 1, {});
}

// A recording without a screen: no frames and no captures.
Session voiceOnlySession()
{
    // A fixed date, so the session is the same on every run and does not depend on the clock.
    Session session(Date { 760000000 });
    session.duration = 20;
    // The second segment has no sentence end, and the third ends with a full stop inside closing
    // quotes. By the passage rules these two form one passage from 3.5 to 8.2, while the first and
    // last stay alone. The stray spaces and the line break in the last one are deliberate input.
    session.speech = {
        { 0.4, 3.1, " Please rename the export button." },
        { 3.5, 6, " It should say" },
        { 6, 8.2, " \u201CSave copy.\u201D" },
        { 12, 15.9, "  Thanks!\n" },
    };
    return session;
}

// Three captures within one second, repeats, every kind label, file names that need angle
// brackets, and transcript text that needs escaping on the page.
Session screenSession()
{
    Session session(Date { 760000000 });
    session.duration = 75;
    session.frameCount = 42;
    session.speech = {
        { 0, 2.5, " Look at this toolbar." },
        { 12.2, 14, " This icon & the <label> are wrong > here." },
        { 31, 33, " Same again." },
    };
    // The times 12.2, 12.7 and 12.9 all print as 00:12, because timestamps drop the fraction.
    Capture first = capture(12.2, "capture-1.jpg", CaptureKind::manual);
    // A repeat at the capture's own time, in contrast to the next capture, which is repeated much
    // later, at 30.
    first.repeatedAt = std::vector<double> { 12.2 };
    Capture second = capture(12.7, "drawing 2.jpg", CaptureKind::drawing);
    second.repeatedAt = std::vector<double> { 30 };
    Capture third = capture(12.9, "gesture(3)<x>.jpg", CaptureKind::gesture);
    // This capture keeps aiSelected as constructed; the next two set it to true and false, so
    // automatic captures appear in all three conditions.
    Capture selected = capture(45, "frames/000045.jpg", CaptureKind::automatic);
    Capture aiSelected = capture(50, "frames/000050.jpg", CaptureKind::automatic);
    aiSelected.aiSelected = true;
    Capture notSelected = capture(55, "frames/000055.jpg", CaptureKind::automatic);
    notSelected.aiSelected = false;
    session.captures = { first, second, third, selected, aiSelected, notSelected };
    return session;
}

// Still being processed: the transcript raw, screenshots and video pending.
Session preparingSession()
{
    Session session(Date { 760000000 });
    session.duration = 9;
    session.frameCount = 5;
    session.speech = { { 1, 4, " The dialog closes too early." } };
    return session;
}

// Published and complete, with the movie and keyframes, and a transcript the user edited after
// the recogniser heard nothing.
Session completeSession()
{
    Session session(Date { 760000000 });
    session.duration = 64;
    session.frameCount = 90;
    session.editedSpeech = std::vector<Speech> {
        { 2, 5, " Typed by hand: move the menu left." },
        { 21, 24, " Then it fits." },
    };
    // The file names carry the capture times as minutes and seconds, so 3 seconds is 00_03 and 20
    // seconds is 00_20. Keep both in step when changing one.
    session.captures = {
        capture(3, "Screenshots/00_03.jpg", CaptureKind::manual),
        capture(20, "Screenshots/00_20.jpg", CaptureKind::gesture),
    };
    return session;
}

// One golden case. The name is also the stem of the two expected files, so renaming a case means
// renaming its .md and .html files.
struct PromptCase {
    std::string name;
    Session session;
    std::filesystem::path directory;
    std::string movieFilename;
    // Three-valued, like the field below: true or false decides whether the line is written, and
    // an absent value leaves the decision to what is found in the directory.
    std::optional<bool> movieAvailable;
    std::optional<bool> keyframesAvailable;
    std::optional<Output::Preparation> preparation;
};

std::vector<PromptCase> promptCases()
{
    // Contains spaces and a dot, which the prompt has to print as they are.
    const std::filesystem::path exportFolder = "/Users/me/Orvek/2025-01-31 4.05 PM";
    return {
        // Flags absent: the movie and keyframe lines follow the (missing) files.
        { "VoiceOnly", voiceOnlySession(), sessionFolder, "walkthrough.mp4", std::nullopt, std::nullopt,
            std::nullopt },
        { "ScreenCaptures", screenSession(), sessionFolder, "walkthrough.mp4", false, false, std::nullopt },
        { "Preparing", preparingSession(), exportFolder, "Recording.mp4", false, false,
            Output::Preparation { Stage::raw, Stage::pending, Stage::pending } },
        { "CompleteWithMovie", completeSession(), exportFolder, "Recording.mp4", true, true,
            Output::Preparation::complete },
    };
}

} // namespace

TEST(OutputTest, PromptTextAndPageMatchGoldenFiles)
{
    for (const PromptCase& testCase : promptCases()) {
        SCOPED_TRACE(testCase.name);
        std::string text
            = Output::text(testCase.session, testCase.directory, std::nullopt, testCase.movieFilename,
                testCase.movieAvailable, testCase.keyframesAvailable, testCase.preparation);
        orvek::testing::expectMatchesGolden(text, "Prompts/" + testCase.name + ".md");
        // The page is made from the text checked just above, not from the session. If both
        // comparisons fail, start with the text; if only this one fails, the difference lies in
        // the HTML step.
        orvek::testing::expectMatchesGolden(Output::html(text), "Prompts/" + testCase.name + ".html");
    }
}

// Goes through the flag states in an order that matters: first an empty folder, then a folder with
// only an unsuitable keyframe, then one with both files. Moving a write further up would make the
// earlier checks for missing lines fail.
TEST(OutputTest, PromptLooksForTheMovieAndKeyframesOnlyWhenNotTold)
{
    orvek::testing::TemporaryDirectory folder;
    Session session = preparingSession();
    // Looks at the folder afresh on each call, so the same call with absent flags gives a
    // different text once files have been written.
    auto text = [&](std::optional<bool> movie, std::optional<bool> keyframes) {
        return Output::text(
            session, folder.path(), std::nullopt, "walkthrough.mp4", movie, keyframes, std::nullopt);
    };
    // The blank lines on both sides are part of the search, so the sentence has to stand as a
    // paragraph of its own; the keyframe line below is searched for in the same way.
    const std::string movieLine = "\n\nVideo: walkthrough.mp4.\n\n";
    const std::string keyframeLine
        = "\n\nKeyframes/ uses the same timestamp-based filename format: mm_ss.jpg.\n\n";

    // Nothing on disk: absent flags write neither line; true flags write both anyway.
    EXPECT_EQ(text(std::nullopt, std::nullopt).find(movieLine), std::string::npos);
    EXPECT_EQ(text(std::nullopt, std::nullopt).find(keyframeLine), std::string::npos);
    EXPECT_NE(text(true, true).find(movieLine), std::string::npos);
    EXPECT_NE(text(true, true).find(keyframeLine), std::string::npos);

    // A keyframe folder with only an upper-case extension holds no keyframes.
    platform::files::createDirectory(folder / "Keyframes", platform::files::IntermediateDirectories::create);
    platform::files::writeFile(folder / "Keyframes/00_01.JPG", "x", platform::files::WriteOption::plain);
    EXPECT_EQ(text(std::nullopt, std::nullopt).find(keyframeLine), std::string::npos);

    platform::files::writeFile(folder / "walkthrough.mp4", "x", platform::files::WriteOption::plain);
    // A different name from 00_01.JPG, so this is a second file even on a file system that ignores
    // case.
    platform::files::writeFile(folder / "Keyframes/00_02.jpg", "x", platform::files::WriteOption::plain);
    EXPECT_NE(text(std::nullopt, std::nullopt).find(movieLine), std::string::npos);
    EXPECT_NE(text(std::nullopt, std::nullopt).find(keyframeLine), std::string::npos);
    // A false flag wins over the files that exist.
    EXPECT_EQ(text(false, false).find(movieLine), std::string::npos);
    EXPECT_EQ(text(false, false).find(keyframeLine), std::string::npos);
}

// The folder is passed with a slash at its end, and the line has to show it without one, as a
// separate paragraph.
TEST(OutputTest, PromptFolderLineHasNoTrailingSeparator)
{
    std::string text = Output::text(
        voiceOnlySession(), "/tmp/session/", std::nullopt, "walkthrough.mp4", false, false, std::nullopt);
    EXPECT_NE(text.find("\n\nSession folder: /tmp/session\n\n"), std::string::npos);
}

TEST(OutputTest, Timestamps)
{
    const double infinity = std::numeric_limits<double>::infinity();
    // Seconds are cut, not rounded, so 59.9 stays 00:59. There is no hours field: 3600 is 60:00,
    // and the minutes grow to three digits at 6000. Negative values and NaN become zero. Positive
    // infinity is held at the largest signed 64-bit integer, 9223372036854775807, which is
    // 153722867280912930 minutes and 7 seconds.
    const std::vector<std::pair<double, std::string>> cases {
        { -3, "00:00" },
        { -0.5, "00:00" },
        { 0, "00:00" },
        { 0.99, "00:00" },
        { 59.9, "00:59" },
        { 60, "01:00" },
        { 61.5, "01:01" },
        { 3599.99, "59:59" },
        { 3600, "60:00" },
        { 6000, "100:00" },
        { std::nan(""), "00:00" },
        { -infinity, "00:00" },
        { infinity, "153722867280912930:07" },
    };
    for (const auto& [seconds, expected] : cases)
        EXPECT_EQ(Output::timestamp(seconds), expected) << seconds;
}

TEST(OutputTest, Ranges)
{
    EXPECT_EQ(Output::range(1, 65), "[00:01 - 01:05]");
    // An end before the start is raised to the start, so the range is empty and does not run
    // backwards.
    EXPECT_EQ(Output::range(5, 3), "[00:05 - 00:05]");
    // A negative start becomes zero, and 4.9 is cut to 4.
    EXPECT_EQ(Output::range(-2, 4.9), "[00:00 - 00:04]");

    Session session(Date { 0 });
    // Used as the end for a capture with no later one, as for the capture at 40, which runs to
    // 01:00.
    session.duration = 60;
    Capture first = capture(10, "a.jpg", CaptureKind::manual);
    Capture last = capture(40, "b.jpg", CaptureKind::manual);
    Capture middle = capture(20, "c.jpg", CaptureKind::manual);
    Capture sameTime = capture(10, "d.jpg", CaptureKind::manual);
    Capture spanning = capture(5, "e.jpg", CaptureKind::drawing);
    // An end time of its own takes the place of the search: this capture ends at 12, although
    // another one begins at 10.
    spanning.endTime = 12;
    Capture endsEarly = capture(30, "f.jpg", CaptureKind::drawing);
    // Lies before the start at 30, so the range is expected to collapse to 00:30 on both sides.
    endsEarly.endTime = 25;
    // The order is deliberate. For the capture at 10, the one at 40 comes before the one at 20 in
    // the list and is therefore its end. The captures at 20 and the second at 10 stand after the
    // one at 40, yet also end there, so the search begins at the front of the list. Equal times do
    // not count as later.
    session.captures = { first, last, middle, sameTime, spanning, endsEarly };

    // The end is the first later capture in list order, not the nearest one in time.
    EXPECT_EQ(Output::captureRange(first, session), "[00:10 - 00:40]");
    EXPECT_EQ(Output::captureRange(middle, session), "[00:20 - 00:40]");
    EXPECT_EQ(Output::captureRange(sameTime, session), "[00:10 - 00:40]");
    EXPECT_EQ(Output::captureRange(last, session), "[00:40 - 01:00]");
    EXPECT_EQ(Output::captureRange(spanning, session), "[00:05 - 00:12]");
    EXPECT_EQ(Output::captureRange(endsEarly, session), "[00:30 - 00:30]");
}

TEST(OutputTest, ImageLinks)
{
    // A path with a space, a parenthesis or an angle bracket is wrapped in angle brackets. Angle
    // brackets inside it would end that wrapping, so they are written as %3C and %3E. A plain or
    // empty path stays unwrapped.
    const std::vector<std::tuple<std::string, std::string, std::string>> cases {
        { "frames/000001.jpg", "00:01 gesture", "![00:01 gesture](frames/000001.jpg)" },
        { "drawing 2.jpg", "00:12 drawing", "![00:12 drawing](<drawing 2.jpg>)" },
        { "shot(1).jpg", "a", "![a](<shot(1).jpg>)" },
        { "a<b>c.jpg", "a", "![a](<a%3Cb%3Ec.jpg>)" },
        { "only>.jpg", "a", "![a](<only%3E.jpg>)" },
        { "", "", "![]()" },
        // The alternative text is not escaped.
        { "x.jpg", "a ] b", "![a ] b](x.jpg)" },
    };
    for (const auto& [path, alt, expected] : cases)
        EXPECT_EQ(Output::imageLink(path, alt), expected) << path;
}

TEST(OutputTest, StatusLinesListTheStagesUntilComplete)
{
    // Compared word for word, as a second line that is present only while the status is preparing.
    const std::string notice
        = "Orvek is still preparing this recording. Until the first line says \"Status: "
          "complete.\" do only this: wait about 15 seconds, then read this file again. Do "
          "not open the screenshots, keyframes or video, and do not read or act on the "
          "transcript yet. If this file stops changing for several minutes, Orvek may have "
          "been closed; use what is here.";
    struct Case {
        Output::Preparation preparation;
        bool hasScreen;
        std::vector<std::string> expected;
    };
    // The stages stand in the order transcript, screenshots, video. Without a screen the last two
    // are ignored, so an unavailable transcript alone already gives complete even though both
    // others are pending. Unavailable counts as finished in the same way as ready, while raw does
    // not, so a single raw video keeps the status at preparing.
    const std::vector<Case> cases {
        { Output::Preparation::complete, true, { "Status: complete." } },
        { { Stage::unavailable, Stage::pending, Stage::pending }, false, { "Status: complete." } },
        { { Stage::ready, Stage::unavailable, Stage::ready }, true, { "Status: complete." } },
        { { Stage::raw, Stage::pending, Stage::pending }, true,
            { "Status: preparing. Transcript: raw. Screenshots: pending. Video: pending.", notice } },
        { { Stage::pending, Stage::ready, Stage::ready }, false,
            { "Status: preparing. Transcript: pending.", notice } },
        { { Stage::ready, Stage::ready, Stage::raw }, true,
            { "Status: preparing. Transcript: ready. Screenshots: ready. Video: raw.", notice } },
    };
    for (const Case& testCase : cases)
        EXPECT_EQ(Output::statusLines(testCase.preparation, testCase.hasScreen), testCase.expected);
}

TEST(OutputTest, PreparationStages)
{
    // Converts each stage to its word and back, so a word that differs between the two directions
    // is noticed.
    for (Stage stage : { Stage::pending, Stage::raw, Stage::ready, Stage::unavailable })
        EXPECT_EQ(fromString<Stage>(toString(stage)), stage);
    EXPECT_EQ(toString(Stage::unavailable), "unavailable");
    // Matching is by exact case, and an unknown word gives an empty value.
    EXPECT_EQ(fromString<Stage>("Ready"), std::nullopt);
    EXPECT_EQ(Output::Preparation::finished, (std::set<Stage> { Stage::ready, Stage::unavailable }));
    // The same stages give two answers: raw screenshots hold things up only if there is a screen.
    // The last check shows that a raw transcript does so even without one.
    EXPECT_FALSE((Output::Preparation { Stage::ready, Stage::raw, Stage::ready }).isComplete(true));
    EXPECT_TRUE((Output::Preparation { Stage::ready, Stage::raw, Stage::ready }).isComplete(false));
    EXPECT_FALSE((Output::Preparation { Stage::raw, Stage::ready, Stage::ready }).isComplete(false));
}

// The flag only chooses between video and voice in the first sentence. The path stands on a line
// of its own, without quotes or escapes even when it contains spaces.
TEST(OutputTest, PointerPromptNamesTheFile)
{
    EXPECT_EQ(Output::pointerPrompt("/Users/me/Sessions/A/prompt.txt", true),
        "I recorded a video message for you with Orvek. Everything you need is in this file:\n\n"
        "/Users/me/Sessions/A/prompt.txt\n\nRead it and carry out what it asks.");
    EXPECT_EQ(Output::pointerPrompt("/Users/me/Orvek/2025-01-31 4.05 PM/Prompt.html", false),
        "I recorded a voice message for you with Orvek. Everything you need is in this file:\n\n"
        "/Users/me/Orvek/2025-01-31 4.05 PM/Prompt.html\n\nRead it and carry out what it asks.");
}
