// The per-frame path of a recording against a bare JPEG encode of the same frame.
//
// One synthetic 1920 x 1080 desktop-like frame (a gradient desktop, windows of text-like lines, a
// small clock that changes every frame) is taken from the window-server model. For each of N
// iterations it measures
//   (a) a bare libjpeg-turbo encode of the frame with the frame writer's settings (TurboJPEG, RGBA,
//       quality 92, 4:2:0, the accurate DCT) into one output buffer kept across iterations, and
//   (b) the whole per-frame path: capture from the model, FrameWriter::persist into a temporary
//       session folder, and the frame-log line (FrameSample in the canonical writer, appended to
//       "frames.jsonl").
// The two run in turn, (a) then (b), in every iteration, so that both see the same load; the
// figure is the median of the per-iteration ratios (b)/(a), printed with its spread, and the target
// is (b) <= 1.5 x (a). Each step of (b) is printed with its share of the path, and the steps of the
// persisting (the frame writer's encode, the SHA-256 of its bytes, the file's atomic write) are timed
// alone on the same frame in the same iterations. The same encode with the fast DCT is printed
// beside them, without a target.
// With --x11 the frames come from a private Xvfb (1920 x 1080) through the X11 back end instead,
// with the same kind of content drawn into its windows.
//
// Usage: FramePathBench [--smoke] [--x11]   (--smoke: 10 iterations instead of 300)
// Exit status: 0, or 1 when it cannot run or a full run misses the target.

#include "CaptureCore/Frames/FrameSample.h"
#include "OrvekNative/Frames/FrameWriter.h"
#include "OrvekNative/Screen/ScreenRecorder.h"
#include "Platform/Async/Enter.h"
#include "Platform/Async/Task.h"
#include "Platform/Async/TestScheduler.h"
#include "Platform/Crypto/Sha256.h"
#include "Platform/Files/FileSystem.h"
#include "Platform/Images/ImageFile.h"
#include "Platform/Json/Json.h"
#include "Platform/Screen/ScreenCaptureModel.h"
#include "Platform/Screen/ScreenCaptureX11.h"
#include "TestSupport/XvfbServer.h"
#include "BenchSupport.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <turbojpeg.h>
#include <unistd.h>

#include <X11/Xlib.h>

using namespace orvek;
using namespace orvek::platform;
using Stopwatch = std::chrono::steady_clock;

namespace {

constexpr std::uint32_t frameWidth = 1920;
constexpr std::uint32_t frameHeight = 1080;

// A window's content: white with rows of short dark runs, like lines of text.
images::SharedImage textWindow(std::uint32_t width, std::uint32_t height, unsigned seed)
{
    images::Image image { width, height, std::vector<std::uint8_t>(std::size_t(width) * height * 4, 255) };
    unsigned state = seed * 2654435761u + 1;
    for (std::uint32_t line = 8; line + 10 < height; line += 18) {
        std::uint32_t x = 12;
        while (x + 40 < width - 12) {
            state = state * 1103515245u + 12345u;
            std::uint32_t word = 10 + (state >> 16) % 50;
            for (std::uint32_t y = line; y < line + 10; ++y) {
                for (std::uint32_t dx = 0; dx < word; dx += 1 + ((state >> (dx % 16)) & 1)) {
                    auto* p = &image.pixels[(std::size_t(y) * width + x + dx) * 4];
                    p[0] = p[1] = p[2] = static_cast<std::uint8_t>(30 + (state >> 8) % 40);
                }
            }
            x += word + 8;
        }
    }
    return images::share(std::move(image));
}

images::SharedImage gradientDesktop()
{
    images::Image image { frameWidth, frameHeight, std::vector<std::uint8_t>(std::size_t(frameWidth) * frameHeight * 4, 255) };
    for (std::uint32_t y = 0; y < frameHeight; ++y) {
        for (std::uint32_t x = 0; x < frameWidth; ++x) {
            auto* p = &image.pixels[(std::size_t(y) * frameWidth + x) * 4];
            p[0] = static_cast<std::uint8_t>(40 + x * 60 / frameWidth);
            p[1] = static_cast<std::uint8_t>(70 + y * 80 / frameHeight);
            p[2] = 140;
        }
    }
    return images::share(std::move(image));
}

// Draws the same kind of desktop into an X server: windows of text-like runs on a coloured root.
void paintX11Desktop(Display* display)
{
    Window root = DefaultRootWindow(display);
    XSetWindowBackground(display, root, 0x3C5A8C);
    XClearWindow(display, root);
    struct Area {
        int x, y, width, height;
    };
    unsigned state = 7;
    for (Area area : { Area { 80, 60, 1100, 900 }, Area { 900, 200, 900, 780 } }) {
        XSetWindowAttributes attributes {};
        attributes.override_redirect = True;
        attributes.background_pixel = 0xFFFFFF;
        Window window = XCreateWindow(display, root, area.x, area.y, unsigned(area.width), unsigned(area.height), 0,
            CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
        XMapRaised(display, window);
        XClearWindow(display, window);
        GC gc = XCreateGC(display, window, 0, nullptr);
        for (int line = 8; line + 10 < area.height; line += 18) {
            for (int x = 12; x + 40 < area.width - 12;) {
                state = state * 1103515245u + 12345u;
                int word = 10 + int((state >> 16) % 50);
                XSetForeground(display, gc, 0x202020 + (state >> 8) % 0x20);
                XFillRectangle(display, window, gc, x, line, unsigned(word), 10);
                x += word + 8;
            }
        }
        XFreeGC(display, gc);
    }
    XSync(display, False);
}

std::filesystem::path makeSessionFolder()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "orvek-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
        throw std::runtime_error("cannot make a temporary folder");
    }
    std::filesystem::create_directories(std::filesystem::path(pattern) / "frames");
    return pattern;
}

template <typename T, typename Work>
T runOnMainLoop(TestScheduler& scheduler, Work work)
{
    auto task = Task<T>::spawn(mainExecutor(), std::move(work));
    scheduler.runUntilIdle();
    return task.result();
}

} // namespace

int main(int argc, char** argv)
{
    bool smoke = false;
    bool x11 = false;
    for (int i = 1; i < argc; ++i) {
        smoke = smoke || std::strcmp(argv[i], "--smoke") == 0;
        x11 = x11 || std::strcmp(argv[i], "--x11") == 0;
    }
    int iterations = smoke ? 10 : 300;
    std::filesystem::path session;
    try {
        session = makeSessionFolder();
        TestScheduler scheduler;
        auto model = std::make_shared<ScreenCaptureModel>();
        auto windows = std::make_shared<ApplicationWindows>(model);
        model->setApplicationWindows(windows);
        model->setScreens({ { 1, { { 0, 0 }, { frameWidth, frameHeight } }, { { 0, 0 }, { frameWidth, frameHeight - 24 } }, 1 } });
        model->setPointerLocation({ 700, 500 });
        model->addWindow({ 1, 500, "Desktop", "Desktop", { { 0, 0 }, { frameWidth, frameHeight } }, {}, gradientDesktop() });
        model->addWindow({ 2, 501, "Editor", "notes.txt", { { 80, 60 }, { 1100, 900 } }, {}, textWindow(1100, 900, 1) });
        model->addWindow({ 3, 502, "Browser", "Docs", { { 900, 200 }, { 900, 780 } }, {}, textWindow(900, 780, 2) });
        std::unique_ptr<orvek::testing::XvfbServer> server;
        std::shared_ptr<ScreenCapture> source = model;
        Display* painter = nullptr;
        if (x11) {
            server = std::make_unique<orvek::testing::XvfbServer>(int(frameWidth), int(frameHeight));
            source = ScreenCaptureX11::create(server->display());
            painter = XOpenDisplay(server->display().c_str());
            if (!painter) {
                throw std::runtime_error("cannot draw on the private X server");
            }
            paintX11Desktop(painter);
        }
        ScreenRecorder recorder(source, windows, AppIdentity {});
        auto writer = std::make_shared<FrameWriter>();

        auto screens = source->screens();
        if (screens.empty() || !screens.front().number) {
            throw std::runtime_error("no screen to capture");
        }
        std::uint32_t display = *screens.front().number;
        auto captureFrame = [&] {
            return runOnMainLoop<ScreenShot>(scheduler, [&recorder, display] {
                return recorder.capture(display, ScreenRecorder::Annotations::excluded, ScreenRecorder::PracticeWindow::excluded);
            });
        };

        // (a) the bare encode of the frame, into one buffer kept across iterations.
        auto reference = captureFrame();
        tjhandle handle = tjInitCompress();
        if (!handle) {
            throw std::runtime_error("TurboJPEG cannot start");
        }
        const unsigned long capacity = tjBufSize(frameWidth, frameHeight, TJSAMP_420);
        unsigned char* kept = tjAlloc(static_cast<int>(capacity));
        if (!kept) {
            tjDestroy(handle);
            throw std::runtime_error("TurboJPEG cannot allocate");
        }
        struct Release {
            tjhandle handle;
            unsigned char* kept;
            ~Release()
            {
                tjFree(kept);
                tjDestroy(handle);
            }
        } release { handle, kept };
        auto milliseconds = [](Stopwatch::time_point begin, Stopwatch::time_point end) {
            return std::chrono::duration<double, std::milli>(end - begin).count();
        };

        // The persisting's steps alone, on the reference frame.
        images::JPEGEncoder encoder;
        std::vector<double> fast, bare, path, capturing, persisting, logging, encoding, hashing, writing;
        for (int i = 0; i < iterations; ++i) {
            for (auto [flags, times] : { std::pair { TJFLAG_ACCURATEDCT, &bare }, std::pair { 0, &fast } }) {
                unsigned char* buffer = kept;
                unsigned long size = capacity;
                auto begin = Stopwatch::now();
                int result = tjCompress2(handle, reference.image->pixels.data(), frameWidth, 0, frameHeight, TJPF_RGBA, &buffer,
                    &size, TJSAMP_420, 92, TJFLAG_NOREALLOC | flags);
                times->push_back(milliseconds(begin, Stopwatch::now()));
                if (result != 0) {
                    throw std::runtime_error("TurboJPEG cannot encode");
                }
            }

            // (b) the whole path, one frame per recording second.
            model->removeWindow(9);
            auto tick = static_cast<std::uint8_t>(i * 37);
            model->addWindow({ 9, 503, "Clock", "Clock", { { 1800, 1056 }, { 110, 24 } }, { tick, 0, 0, 255 }, nullptr });
            if (painter) {
                GC gc = XCreateGC(painter, DefaultRootWindow(painter), 0, nullptr);
                XSetForeground(painter, gc, (unsigned long)tick << 16);
                XFillRectangle(painter, DefaultRootWindow(painter), gc, 1800, 0, 110, 24);
                XFreeGC(painter, gc);
                XSync(painter, False);
            }
            scheduler.advance(std::chrono::seconds(1));

            auto begin = Stopwatch::now();
            auto shot = captureFrame();
            auto captured = Stopwatch::now();
            auto persisted = runOnMainLoop<FrameWriter::Persisted>(
                scheduler, [writer, shot, session, i] { return enter(*writer, writer->persist(shot, session, i)); });
            auto stored = Stopwatch::now();
            FrameSample sample(i, persisted.filename, shot.displayID, false, shot.image->width, shot.image->height, std::nullopt,
                shot.keyframeNoiseFilter, persisted.repeatsPrevious);
            std::ofstream log(session / "frames.jsonl", std::ios::app | std::ios::binary);
            log << writeJson(toJSON(sample)) << '\n';
            log.close();
            if (!log) {
                throw std::runtime_error("cannot append to the frame log");
            }
            auto end = Stopwatch::now();
            path.push_back(milliseconds(begin, end));
            capturing.push_back(milliseconds(begin, captured));
            persisting.push_back(milliseconds(captured, stored));
            logging.push_back(milliseconds(stored, end));

            begin = Stopwatch::now();
            auto encoded = encoder.encode(*reference.image, FrameWriter::jpegQuality);
            auto afterEncode = Stopwatch::now();
            if (!encoded) {
                throw std::runtime_error("the frame writer's encoder failed");
            }
            static_cast<void>(sha256(*encoded));
            auto afterHash = Stopwatch::now();
            // A new file each time, as the path writes: replacing one file would make the file
            // system write it out at once.
            files::writeFile(session / ("scratch-" + std::to_string(i) + ".jpg"), *encoded, files::WriteOption::atomicUnflushed);
            end = Stopwatch::now();
            encoding.push_back(milliseconds(begin, afterEncode));
            hashing.push_back(milliseconds(afterEncode, afterHash));
            writing.push_back(milliseconds(afterHash, end));
        }

        if (painter) {
            XCloseDisplay(painter);
        }
        std::printf("frame %ux%u from %s, %d iterations%s; ratio: median of the per-iteration ratios (lowest-highest "
                    "median of five blocks of iterations)\n",
            frameWidth, frameHeight, x11 ? "Xvfb" : "the window-server model", iterations, smoke ? " (smoke)" : "");
        bench::Report report;
        const double whole = bench::median(path);
        for (auto [what, times] : std::initializer_list<std::pair<const char*, const std::vector<double>*>> {
                 { "capture", &capturing }, { "persist", &persisting }, { "frame-log line", &logging } }) {
            std::printf("  step %-16s median %7.3f ms  %5.1f %% of the path\n", what, bench::median(*times),
                100 * bench::median(*times) / whole);
        }
        for (auto [what, times] : std::initializer_list<std::pair<const char*, const std::vector<double>*>> {
                 { "encode", &encoding }, { "SHA-256", &hashing }, { "file write", &writing } }) {
            std::printf("  persist: %-13s median %7.3f ms  %5.1f %% of the path (timed alone)\n", what,
                bench::median(*times), 100 * bench::median(*times) / whole);
        }
        std::printf("  bare encode with the fast DCT: median %.3f ms (no target)\n", bench::median(fast));
        report.ratio("(b) frame path vs (a) bare encode", path, bare, 1.5);
        std::filesystem::remove_all(session);
        int status = report.finish();
        return smoke ? 0 : status;
    } catch (const std::exception& error) {
        std::printf("cannot run: %s\nFAIL\n", error.what());
        if (!session.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(session, ignored);
        }
        return 1;
    }
}
