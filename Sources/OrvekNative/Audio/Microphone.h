#pragma once

// A minimal recorder of the default input: it refuses to start without the microphone permission
// or without an input format, taps the input through a hardware input unit
// (PhysicalMicrophoneEngine), hands each buffer off the audio thread to the serial queue
// "ai.orvek.audio", optionally writes the buffers to a CAF file and keeps a running level. Its
// user is the permission check that learns whether this process can really open the microphone
// (MicrophoneOpenCheck): it starts one without a file and stops it at once. One object per
// recording attempt.
//
// start(destination), in order:
//   1. the permission bridge's microphone word (QZMicrophoneState()) must be "granted", else
//      LocalError(permissionMessage) ("not-determined" counts as not granted);
//   2. the default input's format (its hardware format, read through a unit bound to the system
//      default input device) must have a rate above 0 and a channel; no default input, a binding
//      that fails or no audio system at all read as no format: LocalError(noMicrophoneMessage);
//   3. rate() takes the format's rate;
//   4. with a destination, the file is created for the input's rate and channel count (32-bit
//      float); its error is thrown, the previous file and readings stay (rate() is already new);
//   5. the file (or none) replaces the previous one; frames, firstHostTime and failure are reset;
//   6. the tap is installed (32-bit float, the input's rate and channels) and the 64 slots are
//      allocated, each holding at least tapBufferFrames frames (more when the unit's slices can be
//      longer);
//   7. the unit is prepared and started; when that fails, stop() runs and the unit's error is
//      thrown. Refusals in steps 1 and 2 change nothing.
// stop() never throws and may be called again: the tap is removed (when installed), the unit is
// stopped and released, and then, on the queue, every buffer already handed off is processed
// before the file is dropped, which closes it.
//
// The hand-off: the tap (the unit's audio thread) takes a free slot of a single-producer
// single-consumer ring of 64 slots, copies the buffer into it (one copy per buffer of its list)
// and signals a WakeSource whose handler drains the ring on the queue; nothing there allocates,
// locks or blocks. With 64 buffers pending a new one is dropped and the queue sets failure to
// tooSlowMessage; the unit keeps running. A buffer longer than a slot is dropped too. On the
// queue, in buffer order: firstHostTime takes the first host time; the buffer is written to the
// open file, and a write error sets failure to the error's text and leaves frames and rms as they
// were for that buffer; otherwise frames grows by the buffer's length and rms becomes the root
// mean square of its first channel; then the slot is free again.
//
// Audio: the given hardware and input units; by default the dictation facade's when the
// application configured them, else a connection of its own to the user's sound server, made at
// start (no server reads as no input).
//
// Threads: start() and stop() from one thread at a time, never from the queue; the readings are
// read on the queue (frames(), firstHostTime(), failure(), rms() wait for the buffers handed off
// before them); rate() and tapInstalled() are the caller's. The tap's code runs on the audio thread
// under the rules above and holds the recorder's state weakly. Destruction runs stop().

#include "Platform/AudioEngine/AudioFormat.h"
#include "Platform/AudioHardware/AudioHardware.h"
#include "Platform/AudioHardware/AudioInputUnit.h"
#include "Platform/Async/SerialQueue.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace orvek {

namespace platform {
class AudioPCMBuffer;
}

class PhysicalMicrophoneEngine;

class Microphone {
public:
    static constexpr const char* queueLabel = "ai.orvek.audio";
    static constexpr std::uint32_t tapBufferFrames = 4096;
    static constexpr std::int64_t slotCount = 64;
    static constexpr const char* permissionMessage = "Allow microphone access on the permissions page before recording.";
    static constexpr const char* noMicrophoneMessage
        = "No microphone is available. Check your input device in System Settings.";
    static constexpr const char* tooSlowMessage = "Recording stopped because audio could not be saved fast enough.";

    // Writes one buffer to the open file; throws what the file's write throws. Dropping it closes
    // the file.
    using FileWriter = std::function<void(const platform::AudioPCMBuffer& buffer)>;
    // Creates the file at a path for a format; throws when it cannot.
    using MakeFile = std::function<FileWriter(const std::filesystem::path& path, const platform::AudioFormat& format)>;

    struct Environment {
        // Both null: the process's audio (see above).
        std::shared_ptr<platform::AudioHardware> hardware;
        std::shared_ptr<platform::AudioInputUnitSystem> units;
        // Empty: a CAF file through AudioFileWriter.
        MakeFile makeFile;
    };

    explicit Microphone(Environment environment = {});
    ~Microphone();
    Microphone(const Microphone&) = delete;
    Microphone& operator=(const Microphone&) = delete;

    // Throws LocalError (permission, no microphone), the file's error or the unit's error.
    void start(const std::optional<std::filesystem::path>& destination);
    void stop() noexcept;

    // Readings.
    [[nodiscard]] std::int64_t frames() const;
    [[nodiscard]] std::optional<std::uint64_t> firstHostTime() const;
    [[nodiscard]] std::optional<std::string> failure() const;
    [[nodiscard]] float rms() const;
    [[nodiscard]] double rate() const { return m_rate; }
    [[nodiscard]] bool tapInstalled() const { return m_tapInstalled; }

    struct Core;

private:
    // The hardware and units of step 2 (none when the process has no audio system).
    [[nodiscard]] bool resolveAudio();

    Environment m_environment;
    platform::SerialQueue m_queue;
    std::shared_ptr<Core> m_core;
    std::shared_ptr<PhysicalMicrophoneEngine> m_engine;
    bool m_tapInstalled = false;
    double m_rate = 48'000;
};

} // namespace orvek
