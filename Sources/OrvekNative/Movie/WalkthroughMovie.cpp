/*
 * Builds a session's walkthrough.mp4 from its screenshots and its narration. A screenshot's length
 * is known only when the next one arrives, so append holds the newest image and encodes the one
 * before it; finish encodes the last, converts the audio, combines both and moves the result into
 * the session directory. Work in progress lives in a hidden staging directory, which finish and
 * cancel remove along with the encoder. A movie is used once: after either call it is closed and
 * refuses more frames. The instance methods that are awaited must run in the movie's own
 * isolation, which rebuild enters for each call.
 */
#include "OrvekNative/Movie/WalkthroughMovie.h"

#include "CaptureCore/Frames/FrameTimeline.h"
#include "OrvekNative/Shell/LocalError.h"
#include "Platform/Async/Asio.h"
#include "Platform/Async/Cancellation.h"
#include "Platform/Async/Enter.h"
#include "Platform/Core/MemoryArenas.h"
#include "Platform/Files/FileSystem.h"
#include "Platform/Images/ImageFile.h"
#include "Platform/Movie/AudioExport.h"
#include "Platform/Movie/MovieCombiner.h"
#include "Platform/Movie/MovieError.h"
#include "Platform/Movie/MovieFileInfo.h"
#include "Platform/Movie/MovieFrameBuffer.h"
#include "Platform/Movie/MovieTime.h"
#include "Platform/Movie/MovieWriter.h"
#include "Platform/UUID/UUID.h"

#include <algorithm>
#include <cmath>

namespace orvek {

using platform::MovieError;
using platform::MovieTime;
using Messages = WalkthroughMovie::Messages;
using Kind = MovieError::Kind;

namespace {

// One tick of the movie's timescale, in seconds: the least by which a frame's end is kept after
// its start.
constexpr double shortestFrame = 1.0 / MovieTime::timescale;

// Runs one export (the narration conversion or the combination) so that it can be awaited and
// cancelled: a cancellation of the task that awaits it reaches the export between two packets.
// FFmpeg's failures become the sentences of the media frameworks' export; files it cannot read
// pass on as they are.
class MovieExport {
public:
    // Tells translate which export failed, since a missing stream or a failed start is reported
    // differently for the two.
    enum class Step { narration, combination };

    // The caller's check runs whenever the export polls for cancellation, before the task's own
    // state is looked at. It may be empty; if it throws, the exception leaves through the poll.
    MovieExport(Step step, WalkthroughMovie::ExportCheck check)
        : m_step(step)
        , m_cancellation([check = std::move(check)] {
            if (check)
                check();
            return platform::isTaskCancelled();
        })
    {
    }

    template <typename Work>
    void run(Work work)
    {
        platform::checkCancellation();
        try {
            work(m_cancellation);
        } catch (const MovieError& error) {
            translate(error);
        }
        // Checked again after the work, so that a cancellation arriving during its last stretch is
        // not taken for success.
        platform::checkCancellation();
    }

private:
    // Never returns: each case throws. For example, missingStream during the narration step passes
    // on as the MovieError it was, while during the combination it becomes the missing-track
    // sentence.
    [[noreturn]] void translate(const MovieError& error) const
    {
        switch (error.kind) {
        case Kind::cannotRead:
            throw error;
        case Kind::missingStream:
            if (m_step == Step::narration)
                throw error;
            throw LocalError(Messages::missingTrack);
        case Kind::encoderUnavailable:
            throw LocalError(Messages::exporterUnavailable);
        case Kind::cannotStart:
            if (m_step == Step::combination)
                throw LocalError(Messages::cannotCombine);
            throw LocalError(Messages::cannotExport);
        default:
            throw LocalError(Messages::cannotExport);
        }
    }

    Step m_step;
    platform::MovieCancellation m_cancellation;
};

// The media file's first stream of a kind, or the missing-track sentence.
platform::MovieStreamInfo trackOf(const std::filesystem::path& path, platform::MovieStreamInfo::Kind kind)
{
    const platform::MovieFileInfo info = platform::MovieFileInfo::read(path);
    const platform::MovieStreamInfo* stream = info.first(kind);
    if (!stream)
        throw LocalError(Messages::missingTrack);
    // Returned by value, because info, which holds the streams, ends with this function.
    return *stream;
}

} // namespace

// The random UUID keeps two builds in one session directory apart, and the name's form is what
// removeAbandonedStaging recognises later; change the two together.
std::shared_ptr<WalkthroughMovie> WalkthroughMovie::create(const std::filesystem::path& directory, ExportCheck exportCheck)
{
    auto staging = directory / (".movie-" + platform::UUID::generate().uuidString());
    platform::files::createDirectory(staging, platform::files::IntermediateDirectories::require);
    return std::shared_ptr<WalkthroughMovie>(new WalkthroughMovie(directory, std::move(staging), std::move(exportCheck)));
}

WalkthroughMovie::WalkthroughMovie(std::filesystem::path directory, std::filesystem::path staging, ExportCheck exportCheck)
    : m_directory(std::move(directory))
    , m_staging(std::move(staging))
    , m_exportCheck(std::move(exportCheck))
{
}

// Deletes no staging files. A movie dropped without finish or cancel leaves its directory behind
// for removeAbandonedStaging.
WalkthroughMovie::~WalkthroughMovie() = default;

// Looks exactly one level below each session directory and returns the paths it removed. Nothing
// here tells an abandoned staging directory from one in use, so call it only while no movie is
// being built under this root. A root that cannot be opened gives an empty list.
std::vector<std::filesystem::path> WalkthroughMovie::removeAbandonedStaging(const std::filesystem::path& sessionRoot)
{
    namespace fs = std::filesystem;
    const std::string prefix = ".movie-";
    std::vector<fs::path> removed;
    std::error_code error;
    for (const auto& session : fs::directory_iterator(sessionRoot, error)) {
        std::error_code kind;
        // symlink_status: a link named like a session leads elsewhere, and nothing there is ours.
        if (!fs::is_directory(session.symlink_status(kind))) {
            continue;
        }
        std::error_code listed;
        for (const auto& entry : fs::directory_iterator(session.path(), listed)) {
            const auto name = entry.path().filename().string();
            // All three must hold: the prefix, a valid UUID as the whole rest of the name, and a
            // real directory, not a link. A folder called ".movie-old" is therefore left alone.
            if (!name.starts_with(prefix) || !platform::UUID::fromString(name.substr(prefix.size()))
                || !fs::is_directory(entry.symlink_status(kind))) {
                continue;
            }
            std::error_code ignored;
            fs::remove_all(entry.path(), ignored);
            if (!ignored) {
                removed.push_back(entry.path());
            }
        }
    }
    return removed;
}

std::pair<int, int> WalkthroughMovie::movieSize(int width, int height)
{
    // Capped at 1, so small screenshots are never enlarged.
    const double scale = std::min(double(largestSide) / std::max(width, height), 1.0);
    auto side = [scale](int length) {
        // Rounds down to an even number, with 2 as the floor. Without shrinking, 1367 x 769
        // becomes 1366 x 768, and a side of 1 becomes 2.
        const int scaled = int(scale * length);
        return scaled < 2 ? 2 : scaled - scaled % 2;
    };
    return { side(width), side(height) };
}

// The first screenshot fixes the movie's size for good. The size is stored only once the writer
// exists; after a failure m_writer is still null, so a later append tries again.
void WalkthroughMovie::start(int imageWidth, int imageHeight)
{
    const auto [width, height] = movieSize(imageWidth, imageHeight);
    try {
        m_writer = platform::MovieWriter::create(m_staging / "screen.mp4", width, height);
    } catch (const MovieError& error) {
        switch (error.kind) {
        case Kind::noFrameStorage:
            throw LocalError(Messages::frameStorage);
        case Kind::encoderUnavailable:
            throw LocalError(Messages::encoderUnavailable);
        case Kind::invalidArgument:
            throw LocalError(Messages::cannotStart);
        default:
            throw; // the file could not be created: the writer's own error
        }
    }
    m_width = width;
    m_height = height;
}

// Encodes the held screenshot for the span from start to end, in seconds. Exactly one of
// m_lastImage and m_lastBuffer is set when it is called.
void WalkthroughMovie::write(double start, double end)
{
    if (!m_writer || m_closed)
        throw LocalError(Messages::encoderUnavailable);
    try {
        if (m_lastImage
            && !m_writer->appendIfOpaque(*m_lastImage, MovieTime::units(start), MovieTime::duration(start, end))) {
            // Some transparency: the screenshot is drawn on black, as any other image.
            m_lastBuffer = drawnFrame(*m_lastImage);
            m_lastImage = nullptr;
        }
        // True for a frame that was held as a buffer and for one just drawn above, where
        // m_lastImage was cleared; an image the encoder already took is not appended twice.
        if (!m_lastImage)
            m_writer->append(*m_lastBuffer, MovieTime::units(start), MovieTime::duration(start, end));
    } catch (const MovieError& error) {
        switch (error.kind) {
        case Kind::frameMismatch:
            throw LocalError(Messages::cannotDescribe);
        case Kind::invalidTiming:
            throw LocalError(Messages::cannotTime);
        case Kind::encoderStalled:
            throw LocalError(Messages::stoppedResponding);
        case Kind::invalidArgument:
            throw LocalError(Messages::encoderUnavailable);
        default:
            throw LocalError(Messages::cannotSave);
        }
    }
}

platform::Awaitable<void> WalkthroughMovie::append(platform::images::SharedImage image, double time)
{
    assertIsolated();
    platform::checkCancellation();
    if (!std::isfinite(time) || time < 0)
        throw LocalError(Messages::timestampInvalid);
    if (m_closed)
        throw LocalError(Messages::encoderUnavailable);
    if (!image || image->width == 0 || image->height == 0)
        throw LocalError(Messages::cannotDraw);
    // The cap keeps the conversion to int in range: a width of 3,000,000,000 would not fit, 1u <<
    // 30 does.
    if (!m_writer)
        start(int(std::min<std::uint32_t>(image->width, 1u << 30)), int(std::min<std::uint32_t>(image->height, 1u << 30)));

    // A screenshot of the movie's size is kept as it is: when it has no transparency (checked as the
    // encoder takes it), drawn on black it would stay as it is, so the encoder takes its pixels
    // directly. Anything else is drawn.
    std::unique_ptr<platform::MovieFrameBuffer> frame;
    // Drawn before the previous screenshot is written, so an image that cannot be drawn fails the
    // call with the held one untouched.
    if (!fillsFrame(*image)) {
        frame = drawnFrame(*image);
        image = nullptr;
    }

    if (!m_lastBuffer && !m_lastImage) {
        // The first screenshot is shown from the very start of the movie, whatever its own time.
        m_lastBuffer = std::move(frame);
        m_lastImage = std::move(image);
        m_lastTime = 0;
        co_return;
    }
    // Every frame lasts at least 1/600 s: a repeated or earlier time pushes later frames on.
    const double end = std::max(time, m_lastTime + shortestFrame);
    // Writes the previous screenshot, not the new one. With times 3, 5 and 5, the first is shown
    // from 0 to 5, and the second from 5 to 5 + 1/600, where the third begins.
    write(m_lastTime, end);
    m_lastBuffer = std::move(frame);
    m_lastImage = std::move(image);
    m_lastTime = end;
}

// The byte count must also match four bytes per pixel with no row padding, e.g. 1920 x 1080 x 4 =
// 8,294,400. Widening to std::size_t first keeps the product from wrapping at 32 bits.
bool WalkthroughMovie::fillsFrame(const platform::images::Image& image) const
{
    return image.width == std::uint32_t(m_width) && image.height == std::uint32_t(m_height)
        && image.pixels.size() == std::size_t(image.width) * image.height * 4;
}

std::unique_ptr<platform::MovieFrameBuffer> WalkthroughMovie::drawnFrame(const platform::images::Image& image) const
{
    std::unique_ptr<platform::MovieFrameBuffer> frame;
    try {
        frame = std::make_unique<platform::MovieFrameBuffer>(m_width, m_height);
    } catch (const MovieError&) {
        throw LocalError(Messages::noFrame);
    }
    // Black has to go in first: it shows wherever the picture is transparent or does not cover the
    // frame.
    frame->fill(0, 0, 0);
    try {
        if (!frame->drawScaledToFit(image))
            throw LocalError(Messages::cannotDraw);
    } catch (const MovieError&) {
        throw LocalError(Messages::cannotDraw);
    }
    return frame;
}

platform::Awaitable<std::filesystem::path> WalkthroughMovie::finish(double duration, double audioOffset)
{
    assertIsolated();
    std::filesystem::path result;
    try {
        result = finishOnStrand(duration, audioOffset);
    } catch (...) {
        // The writer may be gone already, as finishOnStrand releases it before the exports; a
        // failure in those has only the files left to clear.
        if (m_writer)
            m_writer->cancel();
        discard();
        throw;
    }
    discard();
    co_return result;
}

std::filesystem::path WalkthroughMovie::finishOnStrand(double duration, double audioOffset)
{
    platform::checkCancellation();
    // Written as !(duration > 0) so that anything not above zero is refused. A movie that is
    // closed or holds no screenshot ends here too.
    if (!std::isfinite(duration) || !(duration > 0) || !std::isfinite(audioOffset) || audioOffset < 0 || !m_writer
        || m_closed || (!m_lastBuffer && !m_lastImage))
        throw LocalError(Messages::noFrames);

    const double end = std::max(duration, m_lastTime + shortestFrame);
    // The last screenshot lasts until the recording's end. Held since 9 with a duration of 10, it
    // is shown for 1 s; with a duration of 8, the movie is stretched to 9 + 1/600 instead.
    write(m_lastTime, end);
    try {
        m_writer->finish(MovieTime::units(end));
    } catch (const MovieError&) {
        throw LocalError(Messages::cannotFinish);
    }
    // The encoder and its pictures (tens of MB at full HD) are not needed for the export that
    // follows. Most of its memory is blocks below the allocator's own-pages size, which glibc
    // keeps after they are freed: handed back now, not at the next trim (in the meantime the
    // processing of the recording loads a second speech decoder).
    m_writer.reset();
    platform::releaseFreedMemory();
    platform::checkCancellation();

    const auto screen = m_staging / "screen.mp4";
    const auto voice = m_staging / "voice.m4a";
    const auto combined = m_staging / "walkthrough.mp4";
    MovieExport(MovieExport::Step::narration, m_exportCheck).run([&](const platform::MovieCancellation& cancellation) {
        platform::AudioExport::exportM4A(m_directory / "audio.caf", voice, cancellation);
    });

    // Called only for its exception: the returned stream is not used, but a file without video
    // must not reach the combination.
    trackOf(screen, platform::MovieStreamInfo::Kind::video);
    const platform::MovieStreamInfo sound = trackOf(voice, platform::MovieStreamInfo::Kind::audio);
    // The sound that falls within the movie. With an end of 60, an offset of 2 and 70 s of sound
    // it is 58; with an offset of 65 it is -5 and the build is refused. The value only decides
    // this; the combiner gets the end and the offset.
    const double soundLength = std::min(end - audioOffset, sound.duration);
    if (!(soundLength > 0))
        throw LocalError(Messages::noOverlap);

    MovieExport(MovieExport::Step::combination, m_exportCheck).run([&](const platform::MovieCancellation& cancellation) {
        platform::MovieCombiner::combine(screen, voice, combined, end, audioOffset, cancellation);
    });
    // The last point at which a cancellation keeps the movie out of the session directory.
    platform::checkCancellation();
    const auto destination = m_directory / "walkthrough.mp4";
    // Never replaces a movie already there: the move fails with 516 instead.
    platform::files::moveItem(combined, destination);
    return destination;
}

// May follow a finish that failed or succeeded: the writer is gone by then, and discarding again
// finds nothing to do.
platform::Awaitable<void> WalkthroughMovie::cancel()
{
    assertIsolated();
    if (m_writer)
        m_writer->cancel();
    discard();
    co_return;
}

// Ends the movie's life and can be repeated. The writer is released before the directory that
// holds its file is deleted, and a failed deletion is ignored, since this also runs while another
// error is on its way to the caller.
void WalkthroughMovie::discard()
{
    m_closed = true;
    if (m_writer) {
        m_writer.reset();
        platform::releaseFreedMemory();
    }
    m_lastBuffer.reset();
    m_lastImage.reset();
    std::error_code ignored;
    std::filesystem::remove_all(m_staging, ignored);
}

// Makes the movie again from the saved frames, unless one is already there, which is returned
// unopened. The parameters are taken by value so that they outlive the coroutine's suspensions.
platform::Awaitable<std::filesystem::path> WalkthroughMovie::rebuild(Session session, std::filesystem::path directory)
{
    const auto existing = directory / "walkthrough.mp4";
    if (platform::files::fileExists(existing))
        co_return existing;

    auto movie = create(directory);
    // C++ does not allow co_await inside a catch handler, so the exception is kept here, the movie
    // is cancelled after the handler, and the exception is thrown again.
    std::exception_ptr failure;
    try {
        const std::vector<FrameSample> samples = FrameTimeline::load(directory);
        for (const FrameSample& sample : samples) {
            platform::checkCancellation();
            std::optional<platform::images::Image> image;
            try {
                image = platform::images::decode(platform::files::readFile(directory / sample.file));
            } catch (const platform::Error&) {
            }
            // A file that cannot be read and data that does not decode end alike: one bad frame
            // fails the whole rebuild instead of being skipped.
            if (!image)
                throw LocalError(Messages::frameUnreadable);
            auto shared = platform::images::share(std::move(*image));
            co_await platform::enter(*movie, movie->append(shared, sample.time));
        }
        co_return co_await platform::enter(*movie, movie->finish(session.duration, session.audioOffset));
    } catch (...) {
        failure = std::current_exception();
    }
    co_await platform::enter(*movie, movie->cancel());
    std::rethrow_exception(failure);
}

} // namespace orvek
