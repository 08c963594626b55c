#pragma once

// The session's movie, "walkthrough.mp4": the screenshots taken once a second, each shown until
// the next one, with the narration ("audio.caf", which starts `audioOffset` seconds into the
// recording) as its sound track.
//
// While a recording runs the app model appends every sampled screenshot; after the stop it
// finishes the movie with the session's duration and audio offset, or rebuilds it from the saved
// frames when there was no live movie; a cancelled or failed recording cancels it.
//
// Everything is built in a hidden staging folder ".movie-<UUID>" inside the session folder
// ("screen.mp4" from the H.264 writer, "voice.m4a" from the narration export, "walkthrough.mp4"
// from the combination); only a complete movie is moved to the session folder, and never over an
// existing one. The staging folder is gone after every finish() and cancel(). The frames and
// "audio.caf" are only read.
//
// Failures are LocalError with the sentences below, the movie area's MovieError for files it cannot
// read or write (its FFmpeg message in `diagnostic`), the file system's CocoaError, or
// CancellationError. Where FFmpeg has no step of the media frameworks' kind, the sentence of the
// equivalent failure is kept:
//   frameStorage    the encoder's picture or converter could not be allocated (the pixel-buffer pool)
//   noFrame         the frame buffer could not be allocated (a buffer from the pool)
//   cannotDraw      the screenshot could not be scaled into the frame (the bitmap context)
//   cannotDescribe  the frame's size is not the movie's (the format description)
//   cannotTime      the frame's start or duration does not fit the track (the sample buffer)
//   cannotSave      the encoder or the file refused the frame (the refused append)
//   stoppedResponding  the encoder took no more frames without an error of its own (there is no
//                   readiness to poll: frames are encoded directly)
//   exporterUnavailable  no AAC encoder for the narration export
//   cannotExport    the export or combination failed while writing its file
//   cannotCombine   the combined file could not be set up with both streams
//
// Threading: an actor on its own strand; the owner awaits its members with enter(). Encoding runs
// on the strand. A cancellation of the awaiting task reaches an export in progress between two
// packets.

#include "CaptureCore/Session/Session.h"
#include "Platform/Async/Actor.h"
#include "Platform/Async/Forward.h"
#include "Platform/Images/SharedImage.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

namespace orvek {

namespace platform {
class MovieFrameBuffer;
class MovieWriter;
} // namespace platform

class WalkthroughMovie : public platform::Actor, public std::enable_shared_from_this<WalkthroughMovie> {
public:
    struct Messages {
        static constexpr const char* timestampInvalid = "The video timestamp is invalid.";
        static constexpr const char* frameStorage = "Could not allocate video frame storage.";
        static constexpr const char* encoderUnavailable = "The video encoder is unavailable.";
        static constexpr const char* cannotStart = "Could not start the video encoder.";
        static constexpr const char* noFrame = "Could not allocate a video frame.";
        static constexpr const char* cannotDraw = "Could not draw a video frame.";
        static constexpr const char* cannotDescribe = "Could not describe a video frame.";
        static constexpr const char* cannotTime = "Could not time a video frame.";
        static constexpr const char* cannotSave = "Could not save a video frame.";
        static constexpr const char* stoppedResponding = "The video encoder stopped responding.";
        static constexpr const char* noFrames = "No screen frames were saved for this MP4.";
        static constexpr const char* cannotFinish = "Could not finish the video.";
        static constexpr const char* exporterUnavailable = "The media exporter is unavailable.";
        static constexpr const char* cannotExport = "Could not export the MP4.";
        static constexpr const char* missingTrack = "The MP4 is missing its screen or microphone track.";
        static constexpr const char* cannotCombine = "Could not combine the screen and microphone recording.";
        static constexpr const char* noOverlap = "The saved audio does not overlap this screen recording.";
        static constexpr const char* frameUnreadable = "A saved screen frame is missing or unreadable.";
    };

    // The longest side of the movie, in pixels.
    static constexpr int largestSide = 2560;

    // Called at every cancellation check of an export, on the movie's strand (tests use it to
    // cancel in the middle of an export).
    using ExportCheck = std::function<void()>;

    // A movie for the session folder `directory`: creates its staging folder (the session folder
    // must exist; nothing else is created). Throws the file system's CocoaError.
    [[nodiscard]] static std::shared_ptr<WalkthroughMovie> create(
        const std::filesystem::path& directory, ExportCheck exportCheck = {});

    ~WalkthroughMovie() override;

    // Removes the staging folders that movies of an earlier process left in the session folders
    // directly below `sessionRoot` (that process ended while it recorded or finished a movie; what
    // it staged is incomplete and nobody finishes it). Only real folders named ".movie-<UUID>" in
    // real session folders go. Call it while this process makes no movie below the root; errors
    // are ignored. Returns the folders removed. Any thread.
    static std::vector<std::filesystem::path> removeAbandonedStaging(const std::filesystem::path& sessionRoot);

    // Draws `image` into a new frame (scaled to fit the movie, centred on black) and writes the
    // previous frame, which lasts until `time` (at least 1/600 s). The first image sets the movie's
    // size and is shown from time 0. A failed write leaves the pending frame as it was. An opaque
    // image of the movie's size is that frame already: it is kept (shared, not copied) until it is
    // written, and the encoder reads its pixels.
    [[nodiscard]] platform::Awaitable<void> append(platform::images::SharedImage image, double time);

    // Writes the last frame up to max(duration, its start + 1/600 s), converts the narration,
    // combines picture and sound (the sound placed at `audioOffset` and cut at the movie's end) and
    // moves the result to "walkthrough.mp4" in the session folder, whose path it returns.
    [[nodiscard]] platform::Awaitable<std::filesystem::path> finish(double duration, double audioOffset);

    // Stops the writer, forgets the pending frame and removes the staging folder. Never fails.
    [[nodiscard]] platform::Awaitable<void> cancel();

    // "walkthrough.mp4" of `directory`, made from the frame log and the saved frames when it does
    // not exist yet, with the session's duration and audio offset.
    [[nodiscard]] static platform::Awaitable<std::filesystem::path> rebuild(Session session, std::filesystem::path directory);

    [[nodiscard]] const std::filesystem::path& directory() const { return m_directory; }
    [[nodiscard]] const std::filesystem::path& staging() const { return m_staging; }

    // The movie's size for an image of width × height pixels: the longer side at most 2560, each
    // side even and at least 2.
    [[nodiscard]] static std::pair<int, int> movieSize(int width, int height);

private:
    WalkthroughMovie(std::filesystem::path directory, std::filesystem::path staging, ExportCheck exportCheck);

    void start(int imageWidth, int imageHeight);
    // Whether `image` is of the movie's size, so that it is the frame as it is when opaque.
    [[nodiscard]] bool fillsFrame(const platform::images::Image& image) const;
    // `image` drawn scaled to fit on black in a frame of the movie's size. Throws LocalError
    // noFrame when no frame can be made, cannotDraw when the image cannot be drawn.
    [[nodiscard]] std::unique_ptr<platform::MovieFrameBuffer> drawnFrame(const platform::images::Image& image) const;
    // Writes the pending frame from `start` to `end`.
    void write(double start, double end);
    std::filesystem::path finishOnStrand(double duration, double audioOffset);
    void discard();

    std::filesystem::path m_directory;
    std::filesystem::path m_staging;
    ExportCheck m_exportCheck;
    std::unique_ptr<platform::MovieWriter> m_writer;
    // The pending frame, not yet written: a screenshot of the movie's size is kept as it is (when
    // it is opaque the encoder reads its pixels, nothing is drawn or copied; else it is drawn when
    // written); any other image is drawn into a frame buffer. One of the two is set while a frame
    // is pending.
    std::unique_ptr<platform::MovieFrameBuffer> m_lastBuffer;
    platform::images::SharedImage m_lastImage;
    double m_lastTime = -1.0;
    int m_width = 0;
    int m_height = 0;
    bool m_closed = false; // finished or cancelled: no more frames
};

} // namespace orvek
