// Keyframe detection after a recording: the screen cluster review over two recordings of
// 1920 x 1080 frames, one frame per second, JPEG at quality 0.92 through the frame writer, with a
// frame log. Each fixture is built once in the given work folder and reused by later runs.
//
// "hour": 3,600 frames (60 with --smoke). Every minute of it follows one script:
//   second  0       a window switch: a new window of text lines
//   seconds 1-14    static: the frames are written as repeats of the previous one
//   seconds 15-29   typing: a line grows by two characters a second, the caret blinks
//   seconds 30-39   a ticking clock in the window, the caret blinks
//   second  40      a scroll: the lines move up by three
//   seconds 41-49   static repeats
//   second  50      a switch to another window
//   seconds 51-59   static repeats
// so 32 of every 60 frames are repeats and 28 are decoded.
//
// "terminal": 600 frames, ten minutes (60 with --smoke) of text-heavy screen: a terminal that
// gains a line of output every 1.5 s (it is cleared at every whole minute, as a command run again
// would, so it never scrolls), and a dialog window that opens at second 7 of every 20 and closes
// at second 17 while the terminal goes on printing behind it. Frames showing no change are
// written as repeats. Every window change must open a keyframe.
//
// Each runs ScreenClusterReview::load() with the real JPEG decoder and the Tesseract recogniser and
// prints the wall time, the processor time of the process, the recognition calls and their time,
// and the keyframe count. A second, instrumented pass over the same frames splits the work on one
// thread: decoding, pixel signatures, the decision (without recognition), cache hits and writing
// the indexes. The clustering of the timed review is kept as frame-clusters-review.json in the
// fixture's folder, for comparing two builds.
//
// Targets, on two cores (taskset -c 0,1): the hour reviewed in under 30 s, the terminal's ten
// minutes in under 10 s with a keyframe at every window change.
// Usage: KeyframeBench [--smoke] [--only hour|terminal] WORK_FOLDER
// Exit status: 0, or 1 when it cannot run or a run misses a target.

#include "CaptureCore/Frames/FrameTimeline.h"
#include "OrvekNative/Frames/FrameWriter.h"
#include "OrvekNative/Frames/ScreenClusterReview.h"
#include "Platform/Core/MemoryArenas.h"
#include "Platform/Files/FileSystem.h"
#include "Platform/Graphics/GraphicsContext.h"
#include "Platform/Json/Json.h"
#include "Platform/TextRecognition/LineTextRecognizer.h"
#include "Platform/TextRecognition/RecognitionReadAhead.h"
#include "Platform/TextRecognition/TextRecognizer.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <functional>
#include <sched.h>
#include <set>
#include <string>
#include <time.h>
#include <vector>

using namespace orvek;
using namespace orvek::platform;
using Stopwatch = std::chrono::steady_clock;

namespace {

constexpr int frameWidth = 1920;
constexpr int frameHeight = 1080;

double secondsSince(Stopwatch::time_point start)
{
    return std::chrono::duration<double>(Stopwatch::now() - start).count();
}

// Processor seconds of the whole process (every thread), for a machine shared with other work.
double processSeconds()
{
    timespec time {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &time);
    return double(time.tv_sec) + double(time.tv_nsec) / 1e9;
}

// Words of the windows' text, picked by a fixed generator so every build of the fixture is equal.
std::string words(unsigned seed, int count)
{
    static const char* const vocabulary[] = { "screen", "record", "session", "keyframe", "window", "review", "frame",
        "capture", "summary", "transcript", "pointer", "drawing", "export", "settings", "display", "text", "change",
        "region", "cluster", "timeline" };
    std::string line;
    unsigned state = seed * 2654435761u + 7;
    for (int i = 0; i < count; ++i) {
        state = state * 1103515245u + 12345u;
        if (i > 0)
            line += ' ';
        line += vocabulary[(state >> 16) % 20];
    }
    return line;
}

std::unique_ptr<GraphicsContext> blankFrame(GraphicsColor background)
{
    auto context = GraphicsContext::create(frameWidth, frameHeight, GraphicsContext::Origin::topLeft);
    if (!context)
        throw std::runtime_error("cannot make a drawing context");
    context->fillRect({ 0, 0, frameWidth, frameHeight }, background);
    return context;
}

// One recording to review: what each second shows, as a key (equal keys: equal frames) and drawn.
struct Recording {
    const char* name;
    int frames;
    double targetSeconds;
    std::function<std::string(int second)> key;
    std::function<images::SharedImage(int second)> render;
    std::vector<int> windowChanges; // seconds whose frame must open a keyframe
};

// The hour of window switches, typing, a clock and scrolling (see the top of the file).
struct Scene {
    unsigned window = 0; // which window is shown
    int scroll = 0; // lines scrolled
    std::string typed; // the line being typed
    std::string clock; // the ticking clock, empty when none
    bool caret = false;
};

Scene sceneAt(int second)
{
    const int minute = second / 60;
    const int s = second % 60;
    Scene scene;
    scene.window = unsigned(minute * 2 + (s >= 50 ? 1 : 0));
    scene.scroll = s >= 40 && s < 50 ? 3 : 0;
    const std::string sentence = "The quick brown fox jumps over the lazy dog";
    if (s >= 15)
        scene.typed = sentence.substr(0, std::size_t(std::min(2 * (std::min(s, 29) - 14), int(sentence.size()))));
    if (s >= 30 && s < 40) {
        char clock[16];
        std::snprintf(clock, sizeof clock, "10:%02d:%02d", minute % 60, s);
        scene.clock = clock;
    }
    scene.caret = s >= 15 && s < 40 && s % 2 == 0;
    return scene;
}

std::string sceneKey(const Scene& scene)
{
    return std::to_string(scene.window) + "/" + std::to_string(scene.scroll) + "/" + scene.typed + "/" + scene.clock
        + (scene.caret ? "/|" : "/");
}

images::SharedImage renderScene(const Scene& scene)
{
    auto context = blankFrame({ 0.18, 0.32, 0.45, 1 });
    const GraphicsRect window { 160, 90, 1600, 900 };
    context->fillRect(window, { 1, 1, 1, 1 });
    context->fillRect({ window.x, window.y, window.width, 36 }, { 0.9, 0.9, 0.9, 1 });
    const GraphicsFont font { "Inter", 18, GraphicsFont::Weight::regular, false };
    const GraphicsColor ink { 0.1, 0.1, 0.1, 1 };
    context->drawTextAt("Window " + std::to_string(scene.window), font, ink, { window.x + 16, window.y + 8 });
    for (int line = 0; line < 30; ++line) {
        const unsigned seed = scene.window * 1000 + unsigned(line + scene.scroll);
        context->drawTextAt(words(seed, 6 + int(seed % 5)), font, ink, { window.x + 24, window.y + 56 + line * 26.0 });
    }
    const double typedY = window.y + window.height - 40;
    context->drawTextAt(scene.typed, font, ink, { window.x + 24, typedY });
    if (scene.caret) {
        const double x = window.x + 24 + GraphicsContext::measureText(scene.typed, font).width + 2;
        context->fillRect({ x, typedY + 2, 2, 22 }, ink);
    }
    if (!scene.clock.empty())
        context->drawTextAt(scene.clock, font, ink, { window.x + window.width - 140, window.y + 8 });
    return images::share(context->image());
}

// The terminal: lines printed since the last whole minute (one every 1.5 s), and the dialog
// window, open from second 7 to second 16 of every 20.
constexpr int terminalRows = 40;

int terminalLines(int second)
{
    return (second % 60) * 2 / 3;
}

int openWindow(int second)
{
    return second % 20 >= 7 && second % 20 < 17 ? second / 20 + 1 : 0; // 0: none
}

std::string terminalLine(int minute, int row)
{
    const unsigned seed = unsigned(minute * 100 + row);
    char prefix[48];
    std::snprintf(prefix, sizeof prefix, "[%3d%%] %s ", (row + 1) * 100 / terminalRows, row % 3 ? "Building" : "Linking");
    return prefix + words(seed, 3 + int(seed % 9));
}

images::SharedImage renderTerminal(int second)
{
    auto context = blankFrame({ 0.12, 0.12, 0.14, 1 });
    const GraphicsFont mono { "DejaVu Sans Mono", 15, GraphicsFont::Weight::regular, false };
    const GraphicsColor green { 0.6, 0.9, 0.6, 1 };
    const GraphicsColor grey { 0.85, 0.85, 0.85, 1 };
    context->fillRect({ 0, 0, frameWidth, 28 }, { 0.25, 0.25, 0.27, 1 });
    context->drawTextAt("build: ~/src/orvek", mono, grey, { 860, 5 });
    const int minute = second / 60;
    context->drawTextAt("$ cmake --build build --target all", mono, green, { 16, 40 });
    for (int row = 0; row < std::min(terminalLines(second), terminalRows); ++row)
        context->drawTextAt(terminalLine(minute, row), mono, grey, { 16, 40 + (row + 1) * 24.0 });
    if (int window = openWindow(second)) {
        const GraphicsRect dialog { 510, 260, 900, 560 };
        const GraphicsFont font { "Inter", 18, GraphicsFont::Weight::regular, false };
        const GraphicsColor ink { 0.1, 0.1, 0.1, 1 };
        context->fillRect(dialog, { 0.97, 0.97, 0.97, 1 });
        context->fillRect({ dialog.x, dialog.y, dialog.width, 36 }, { 0.85, 0.85, 0.88, 1 });
        context->drawTextAt("Dialog " + std::to_string(window), font, ink, { dialog.x + 16, dialog.y + 8 });
        for (int line = 0; line < 16; ++line) {
            const unsigned seed = unsigned(window * 1000 + line);
            context->drawTextAt(words(seed, 4 + int(seed % 5)), font, ink, { dialog.x + 24, dialog.y + 56 + line * 30.0 });
        }
    }
    return images::share(context->image());
}

Recording hourRecording(bool smoke)
{
    return { "hour", smoke ? 60 : 3600, 30, [](int second) { return sceneKey(sceneAt(second)); },
        [](int second) { return renderScene(sceneAt(second)); }, {} };
}

Recording terminalRecording(bool smoke)
{
    Recording recording { "terminal", smoke ? 60 : 600, 10,
        [](int second) {
            return std::to_string(second / 60) + "/" + std::to_string(terminalLines(second)) + "/"
                + std::to_string(openWindow(second));
        },
        renderTerminal, {} };
    for (int second = 1; second < recording.frames; ++second) {
        if (openWindow(second) != openWindow(second - 1))
            recording.windowChanges.push_back(second);
    }
    return recording;
}

// Builds the fixture unless a complete one is there.
void buildFixture(const std::filesystem::path& folder, const Recording& recording)
{
    const auto marker = folder / "fixture-complete";
    if (std::filesystem::exists(marker))
        return;
    std::printf("building %d frames in %s ...\n", recording.frames, folder.c_str());
    std::fflush(stdout);
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder / "frames");
    const auto start = Stopwatch::now();
    std::string log;
    std::vector<std::uint8_t> jpeg;
    std::string previous;
    int repeats = 0;
    for (int second = 0; second < recording.frames; ++second) {
        const std::string key = recording.key(second);
        const bool repeat = second > 0 && key == previous;
        if (!repeat)
            jpeg = FrameWriter::jpegData(recording.render(second));
        repeats += repeat;
        const auto file = FrameWriter::frameFileName(second);
        files::writeFile(folder / file, jpeg, files::WriteOption::plain);
        FrameSample sample(double(second), file, 1, false, frameWidth, frameHeight, std::nullopt,
            KeyframeNoiseFilter { 0, 0, 1.0 }, repeat);
        log += writeJson(toJSON(sample)) + "\n";
        previous = key;
    }
    files::writeFile(folder / "frames.jsonl", log, files::WriteOption::plain);
    files::writeFile(marker, std::string("done\n"), files::WriteOption::plain);
    std::printf("built in %.1f s (%d repeats)\n", secondsSince(start), repeats);
}

struct Recognition {
    std::int64_t calls = 0;
    double seconds = 0;
};

RegionOCRKeyframes::Recognizer timed(RegionOCRKeyframes::Recognizer inner, Recognition& recognition)
{
    return [inner = std::move(inner), &recognition](const images::SharedImage& image) {
        const auto start = Stopwatch::now();
        ++recognition.calls;
        auto glyphs = inner(image);
        recognition.seconds += secondsSince(start);
        return glyphs;
    };
}

// The instrumented pass: the same steps as the review, each timed on its own, on this thread.
void printSplit(const std::filesystem::path& folder, double duration, const RegionOCRKeyframes::Recognizer& base)
{
    Recognition recognition;
    const auto recognize = timed(base, recognition);
    auto samples = FrameTimeline::loadForReview(folder);
    RegionOCRKeyframes decision;
    double decode = 0;
    double signatures = 0;
    double deciding = 0;
    std::int64_t cacheHits = 0;
    images::SharedImage lastImage;
    RegionOCRKeyframes::Pixels lastPixels;
    std::vector<FrameSample> clustered;
    for (auto sample : samples) {
        if (!(sample.repeatsPrevious.value_or(false) && lastImage)) {
            auto start = Stopwatch::now();
            auto image = images::decode(files::readFile(folder / sample.file));
            if (!image)
                throw std::runtime_error("a frame cannot be decoded");
            lastImage = images::share(std::move(*image));
            decode += secondsSince(start);
            start = Stopwatch::now();
            lastPixels = FrameWriter::sharedKeyframeSignature(lastImage);
            signatures += secondsSince(start);
        }
        const double recognitionBefore = recognition.seconds;
        const auto start = Stopwatch::now();
        auto [cluster, timing] = decision.assign(lastImage, lastPixels, sample.displayID,
            sample.keyframeNoiseFilter.value_or(KeyframeNoiseFilter { 0, 0, 1.0 }), sample.time, recognize);
        deciding += secondsSince(start) - (recognition.seconds - recognitionBefore);
        cacheHits += timing.ocrCacheHits;
        sample.clusterID = cluster;
        sample.clusterVersion = FrameTimeline::clusteringVersion;
        clustered.push_back(sample);
    }
    const auto start = Stopwatch::now();
    FrameTimeline::ClusterIndex index { FrameTimeline::clusteringVersion, clustered };
    files::writeFile(folder / "frame-clusters.json", writeJson(toJSON(index), JsonFormatting::prettyPrinted),
        files::WriteOption::atomic);
    FrameTimeline::saveKeyframeIndex(folder, duration);
    const double writing = secondsSince(start);
    std::printf("split: decode %.2f s, signatures %.2f s, decision %.2f s, recognition %lld calls %.2f s, "
                "cache hits %lld, writing %.3f s\n",
        decode, signatures, deciding, static_cast<long long>(recognition.calls), recognition.seconds,
        static_cast<long long>(cacheHits), writing);
}

// Reviews one recording; true when it meets its targets (always for a smoke run's time).
bool review(const std::filesystem::path& work, const Recording& recording, bool smoke)
{
    const auto folder = work / (std::string(recording.name) + (smoke ? "-smoke" : ""));
    buildFixture(folder, recording);
    const double duration = recording.frames;
    std::printf("-- %s: %d frames (1920 x 1080)\n", recording.name, recording.frames);

    // The program's reader: line by line, each distinct line read once.
    auto memo = std::make_shared<RecognitionMemo>();
    auto reader = [&memo] {
        return std::make_unique<LineTextRecognizer>(std::make_unique<MemoizingTextRecognizer>(TesseractTextRecognizer::create(), memo));
    };
    auto engine = reader();
    const auto base = RegionOCRKeyframes::recognizer(*engine);
    // A second engine on the second core reads the crops the decision names ahead.
    RecognitionReadAhead ahead(reader());
    const RegionOCRKeyframes::ReadAhead expect = [&ahead](std::vector<images::SharedImage> images) {
        ahead.expect(std::move(images));
    };

    std::filesystem::remove(folder / "frame-clusters.json");
    std::filesystem::remove(folder / "keyframes.json");
    Recognition recognition;
    const double processorBefore = processSeconds();
    const auto start = Stopwatch::now();
    const auto clustered = ScreenClusterReview::load(folder, duration, nullptr, timed(base, recognition), SystemClock::shared(), expect);
    const double wall = secondsSince(start);
    const double processor = processSeconds() - processorBefore;
    std::filesystem::copy_file(folder / "frame-clusters.json", folder / "frame-clusters-review.json",
        std::filesystem::copy_options::overwrite_existing);
    std::set<std::int64_t> clusters;
    for (const auto& sample : clustered)
        clusters.insert(sample.clusterID.value_or(-1));
    std::printf("review: wall %.2f s, processor %.2f s, recognition %lld calls %.2f s (text lines: %lld read, %lld answered "
                "by the memo, %lld of them after waiting for a running read; %lld crops read ahead), keyframes %zu\n",
        wall, processor, static_cast<long long>(recognition.calls), recognition.seconds, static_cast<long long>(memo->misses()),
        static_cast<long long>(memo->hits()), static_cast<long long>(memo->waits()), static_cast<long long>(ahead.reads()),
        clusters.size());

    // The split reads every crop with the engine again, as the review did.
    LineTextRecognizer splitEngine(std::make_unique<MemoizingTextRecognizer>(TesseractTextRecognizer::create(), std::make_shared<RecognitionMemo>()));
    printSplit(folder, duration, RegionOCRKeyframes::recognizer(splitEngine));

    bool passed = true;
    if (!recording.windowChanges.empty()) {
        int missed = 0;
        for (int second : recording.windowChanges) {
            const auto& frame = clustered.at(std::size_t(second));
            const auto& before = clustered.at(std::size_t(second - 1));
            if (frame.clusterID == before.clusterID) {
                std::printf("no keyframe at the window change of second %d\n", second);
                ++missed;
            }
        }
        std::printf("target: a keyframe at each of the %zu window changes: %s\n", recording.windowChanges.size(),
            missed == 0 ? "ok" : "MISSED");
        passed = missed == 0;
    }
    if (smoke) {
        std::printf("smoke run: the %.0f s target applies to the full recording only\n", recording.targetSeconds);
        return passed;
    }
    const bool fast = wall < recording.targetSeconds;
    std::printf("target: wall < %.0f s on 2 cores: %s\n", recording.targetSeconds, fast ? "ok" : "MISSED");
    return passed && fast;
}

int run(const std::filesystem::path& work, bool smoke, const std::string& only)
{
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    const int cores = sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 0;
    std::printf("cores available %d\n", cores);
    bool passed = true;
    if (only.empty() || only == "hour") {
        std::printf("hour: per minute 2 window switches, 1 scroll, 15 s typing, 10 s ticking clock, a blinking caret "
                    "while typing and ticking, 32 static seconds written as repeats\n");
        passed = review(work, hourRecording(smoke), smoke) && passed;
    }
    if (only.empty() || only == "terminal") {
        std::printf("terminal: a line of output every 1.5 s, a dialog opening and closing every 20 s\n");
        passed = review(work, terminalRecording(smoke), smoke) && passed;
    }
    std::printf("%s\n", passed ? "PASS" : "FAIL");
    return passed ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    orvek::platform::ensureRecognitionThreadLimit(argv);
    orvek::platform::limitMemoryArenas(); // the allocator as the program sets it up
    std::setvbuf(stdout, nullptr, _IOLBF, 0); // each figure as soon as it is measured, also into a file
    bool smoke = false;
    std::string only;
    std::filesystem::path work;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--smoke") == 0)
            smoke = true;
        else if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc)
            only = argv[++i];
        else
            work = argv[i];
    }
    if (work.empty() || !(only.empty() || only == "hour" || only == "terminal")) {
        std::fprintf(stderr, "usage: KeyframeBench [--smoke] [--only hour|terminal] WORK_FOLDER\n");
        std::printf("FAIL\n");
        return 1;
    }
    try {
        return run(work, smoke, only);
    } catch (const std::exception& error) {
        std::printf("cannot run: %s\nFAIL\n", error.what());
        return 1;
    }
}
