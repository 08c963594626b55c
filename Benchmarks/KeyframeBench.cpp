// Keyframe detection after a recording: the screen cluster review over an hour of frames.
//
// The fixture is built once in the given work folder ("hour", or "smoke" with --smoke) and reused
// by later runs: 3,600 frames of 1920 x 1080 (60 with --smoke), JPEG at quality 0.92 through the
// frame writer, with a frame log, one frame per second. Every minute of it follows one script:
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
// It runs ScreenClusterReview::load() with the real JPEG decoder and the Tesseract recogniser and
// prints the wall time, the recognition calls and their time, and the keyframe count. A second,
// instrumented pass over the same frames splits the work: decoding, pixel signatures, the
// decision (without recognition), cache hits and writing the indexes.
//
// Target: the load() wall time under 30 s for the hour, on two cores (taskset -c 0,1).
// Usage: KeyframeBench [--smoke] WORK_FOLDER
// Exit status: 0, or 1 when it cannot run or a full run misses the target.

#include "CaptureCore/Frames/FrameTimeline.h"
#include "OrvekNative/Frames/FrameWriter.h"
#include "OrvekNative/Frames/ScreenClusterReview.h"
#include "Platform/Files/FileSystem.h"
#include "Platform/Graphics/GraphicsContext.h"
#include "Platform/Json/Json.h"
#include "Platform/TextRecognition/TextRecognizer.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <sched.h>
#include <set>
#include <string>
#include <vector>

using namespace orvek;
using namespace orvek::platform;
using Stopwatch = std::chrono::steady_clock;

namespace {

constexpr int frameWidth = 1920;
constexpr int frameHeight = 1080;
constexpr double targetSeconds = 30;

double secondsSince(Stopwatch::time_point start)
{
    return std::chrono::duration<double>(Stopwatch::now() - start).count();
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

bool sameScene(const Scene& a, const Scene& b)
{
    return a.window == b.window && a.scroll == b.scroll && a.typed == b.typed && a.clock == b.clock && a.caret == b.caret;
}

images::SharedImage render(const Scene& scene)
{
    auto context = GraphicsContext::create(frameWidth, frameHeight, GraphicsContext::Origin::topLeft);
    if (!context)
        throw std::runtime_error("cannot make a drawing context");
    context->fillRect({ 0, 0, frameWidth, frameHeight }, { 0.18, 0.32, 0.45, 1 });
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

// Builds the fixture unless a complete one is there; returns the number of frames.
int buildFixture(const std::filesystem::path& folder, int frames)
{
    const auto marker = folder / "fixture-complete";
    if (std::filesystem::exists(marker))
        return frames;
    std::printf("building %d frames in %s ...\n", frames, folder.c_str());
    std::fflush(stdout);
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder / "frames");
    const auto start = Stopwatch::now();
    std::string log;
    std::vector<std::uint8_t> jpeg;
    Scene previous;
    int repeats = 0;
    for (int second = 0; second < frames; ++second) {
        const Scene scene = sceneAt(second);
        const bool repeat = second > 0 && sameScene(scene, previous);
        if (!repeat)
            jpeg = FrameWriter::jpegData(render(scene));
        repeats += repeat;
        const auto file = FrameWriter::frameFileName(second);
        files::writeFile(folder / file, jpeg, files::WriteOption::plain);
        FrameSample sample(double(second), file, 1, false, frameWidth, frameHeight, std::nullopt,
            KeyframeNoiseFilter { 0, 0, 1.0 }, repeat);
        log += writeJson(toJSON(sample)) + "\n";
        previous = scene;
    }
    files::writeFile(folder / "frames.jsonl", log, files::WriteOption::plain);
    files::writeFile(folder / "fixture-complete", std::string("done\n"), files::WriteOption::plain);
    std::printf("built in %.1f s (%d repeats)\n", secondsSince(start), repeats);
    return frames;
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

// The instrumented pass: the same steps as the review, each timed on its own.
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
            lastPixels = std::make_shared<const std::vector<std::uint8_t>>(FrameWriter::keyframeSignature(lastImage));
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

int run(const std::filesystem::path& work, bool smoke)
{
    const auto folder = work / (smoke ? "smoke" : "hour");
    const int frames = buildFixture(folder, smoke ? 60 : 3600);
    const double duration = frames;

    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    const int cores = sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 0;
    std::printf("frames %d (1920 x 1080), cores available %d\n", frames, cores);
    std::printf("mix per minute: 2 window switches, 1 scroll, 15 s typing, 10 s ticking clock, a blinking caret "
                "while typing and ticking, 32 static seconds written as repeats\n");

    auto engine = TesseractTextRecognizer::create();
    const auto base = RegionOCRKeyframes::recognizer(*engine);

    std::filesystem::remove(folder / "frame-clusters.json");
    std::filesystem::remove(folder / "keyframes.json");
    Recognition recognition;
    const auto start = Stopwatch::now();
    const auto clustered = ScreenClusterReview::load(folder, duration, nullptr, timed(base, recognition));
    const double wall = secondsSince(start);
    std::set<std::int64_t> clusters;
    for (const auto& sample : clustered)
        clusters.insert(sample.clusterID.value_or(-1));
    std::printf("review: wall %.2f s, recognition %lld calls %.2f s, keyframes %zu\n", wall,
        static_cast<long long>(recognition.calls), recognition.seconds, clusters.size());

    printSplit(folder, duration, base);

    if (smoke) {
        std::printf("smoke run: the %.0f s target applies to the full hour only\nPASS\n", targetSeconds);
        return 0;
    }
    const bool passed = wall < targetSeconds;
    std::printf("target: wall < %.0f s on 2 cores: %s\n%s\n", targetSeconds, passed ? "ok" : "MISSED", passed ? "PASS" : "FAIL");
    return passed ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    orvek::platform::ensureRecognitionThreadLimit(argv);
    bool smoke = false;
    std::filesystem::path work;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--smoke") == 0)
            smoke = true;
        else
            work = argv[i];
    }
    if (work.empty()) {
        std::fprintf(stderr, "usage: KeyframeBench [--smoke] WORK_FOLDER\n");
        std::printf("FAIL\n");
        return 1;
    }
    try {
        return run(work, smoke);
    } catch (const std::exception& error) {
        std::printf("cannot run: %s\nFAIL\n", error.what());
        return 1;
    }
}
