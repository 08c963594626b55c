#include "OrvekNative/Audio/Microphone.h"

#include "DictationCore/Capture/PhysicalMicrophoneEngine.h"
#include "DictationCore/Facade/DictationAPI.h"
#include "NativePermissionBridge/NativePermissionBridge.h"
#include "OrvekNative/Shell/LocalError.h"
#include "Platform/Async/WakeSource.h"
#include "Platform/AudioEngine/AudioPCMBuffer.h"
#include "Platform/AudioFiles/AudioFileWriter.h"
#include "Platform/AudioHardware/AudioHardwarePulse.h"
#include "Platform/AudioHardware/AudioInputUnitPulse.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cassert>
#include <cmath>
#include <cstring>
#include <string_view>
#include <vector>

namespace orvek {

using platform::AudioPCMBuffer;

// The state shared by the caller, the audio thread and the queue.
//
// The ring: slot i holds the buffer of every counter c with c & mask == i. tail (next slot to
// fill) is written only by the tap and head (next slot to process) only by the queue; each side
// reads its own counter relaxed and the other's with acquire, and publishes its counter with a
// release store after the slot was filled or processed. A slot is free again once head passed it.
// slots and hostTimes are replaced only on the queue (at start) while no tap is installed.
struct Microphone::Core {
    static constexpr std::int64_t mask = slotCount - 1;
    static_assert((slotCount & mask) == 0, "the ring's size is a power of two");

    std::vector<std::unique_ptr<AudioPCMBuffer>> slots;
    std::array<std::optional<std::uint64_t>, slotCount> hostTimes {};
    std::atomic<std::int64_t> head { 0 };
    std::atomic<std::int64_t> tail { 0 };
    std::atomic<std::uint64_t> dropped { 0 };
    std::unique_ptr<platform::WakeSource> wake;

    // The queue's.
    FileWriter file;
    std::int64_t frames = 0;
    std::optional<std::uint64_t> firstHostTime;
    std::optional<std::string> failure;
    float rms = 0;

    // Audio thread: never locks, allocates, logs or throws.
    void tap(const AudioPCMBuffer& buffer, std::optional<std::uint64_t> hostTime) noexcept
    {
        const std::int64_t first = head.load(std::memory_order_acquire);
        const std::int64_t next = tail.load(std::memory_order_relaxed);
        if (next - first >= slotCount) {
            // Every slot is pending: the buffer is lost, and the queue says so.
            dropped.fetch_add(1, std::memory_order_relaxed);
            wake->signal();
            return;
        }
        const auto index = static_cast<std::size_t>(next & mask);
        AudioPCMBuffer& slot = *slots[index];
        const auto& source = buffer.audioBufferList().buffers;
        if (buffer.frameLength() > slot.frameCapacity() || source.size() != slot.audioBufferList().buffers.size())
            return; // no room for it: dropped, the slot stays free
        slot.setFrameLength(buffer.frameLength());
        auto& target = slot.mutableAudioBufferList().buffers;
        for (std::size_t channel = 0; channel < source.size(); ++channel) {
            const auto bytes = std::min(source[channel].dataByteSize, target[channel].dataByteSize);
            std::memcpy(target[channel].data, source[channel].data, bytes);
        }
        hostTimes[index] = hostTime;
        tail.store(next + 1, std::memory_order_release);
        wake->signal();
    }

    // Queue: processes every pending buffer in order, then notes the losses.
    void drain()
    {
        for (;;) {
            const std::int64_t last = tail.load(std::memory_order_acquire);
            const std::int64_t next = head.load(std::memory_order_relaxed);
            if (next >= last)
                break;
            const auto index = static_cast<std::size_t>(next & mask);
            process(*slots[index], hostTimes[index]);
            head.store(next + 1, std::memory_order_release);
        }
        if (dropped.exchange(0, std::memory_order_relaxed) > 0)
            failure = tooSlowMessage;
    }

    void process(const AudioPCMBuffer& buffer, std::optional<std::uint64_t> hostTime)
    {
        if (!firstHostTime && hostTime)
            firstHostTime = hostTime;
        if (file) {
            try {
                file(buffer);
            } catch (const std::exception& error) {
                failure = error.what();
                return;
            }
        }
        frames += buffer.frameLength();
        const float* const* channels = buffer.floatChannelData();
        if (channels && buffer.frameLength() > 0) {
            const float* samples = channels[0];
            double sum = 0;
            for (std::uint32_t frame = 0; frame < buffer.frameLength(); ++frame) {
                const double sample = samples[static_cast<std::size_t>(frame) * buffer.stride()];
                sum += sample * sample;
            }
            rms = static_cast<float>(std::sqrt(sum / buffer.frameLength()));
        }
    }
};

namespace {

Microphone::FileWriter microphoneCAFFile(const std::filesystem::path& path, const platform::AudioFormat& format)
{
    std::shared_ptr<platform::AudioFileWriter> writer = platform::AudioFileWriter::create(path, format);
    return [writer](const AudioPCMBuffer& buffer) { writer->write(buffer); };
}

} // namespace

Microphone::Microphone(Environment environment)
    : m_environment(std::move(environment))
    , m_queue(queueLabel)
    , m_core(std::make_shared<Core>())
{
    if (!m_environment.makeFile)
        m_environment.makeFile = &microphoneCAFFile;
    std::weak_ptr<Core> weak = m_core;
    m_core->wake = std::make_unique<platform::WakeSource>(m_queue, [weak](std::uint64_t) {
        if (auto core = weak.lock())
            core->drain();
    });
}

Microphone::~Microphone()
{
    stop();
    // No producer is left: the wake source may go.
    m_core->wake->cancel();
}

bool Microphone::resolveAudio()
{
    if (m_environment.hardware && m_environment.units)
        return true;
    auto facade = DictationAPI::environment();
    if (facade.audio.hardware && facade.inputUnits) {
        m_environment.hardware = facade.audio.hardware;
        m_environment.units = facade.inputUnits;
        return true;
    }
    try {
        auto hardware = platform::AudioHardwarePulse::create();
        m_environment.units = std::make_shared<platform::AudioInputUnitSystemPulse>(hardware);
        m_environment.hardware = std::move(hardware);
        return true;
    } catch (const std::exception&) {
        return false; // no sound server: no input
    }
}

void Microphone::start(const std::optional<std::filesystem::path>& destination)
{
    assert(!m_tapInstalled && "start() while running");
    assert(!m_queue.isCurrent());
    // Step 1.
    if (std::string_view(QZMicrophoneState()) != "granted")
        throw LocalError(permissionMessage);

    // Step 2: the default input's hardware format, through a unit bound to it.
    std::shared_ptr<PhysicalMicrophoneEngine> engine;
    platform::AudioFormat hardwareFormat { platform::AudioStreamDescription {} };
    if (resolveAudio()) {
        const auto device = platform::readUInt32(*m_environment.hardware, platform::audioSystemObject,
            { platform::AudioSelector::defaultInputDevice, platform::AudioScope::global, 0 });
        if (device.succeeded() && device.value != platform::audioObjectUnknown) {
            engine = PhysicalMicrophoneEngine::create(m_environment.units);
            try {
                engine->setDeviceID(device.value, std::nullopt, std::nullopt);
                hardwareFormat = engine->format(platform::AudioUnitScope::input);
            } catch (const std::exception&) {
                // A unit that cannot be bound has no format to offer.
            }
        }
    }
    const auto format = hardwareFormat.sampleRate() > 0 && hardwareFormat.channelCount() != 0
        ? platform::AudioFormat::standard(hardwareFormat.sampleRate(), hardwareFormat.channelCount())
        : std::nullopt;
    if (!format) {
        if (engine)
            engine->reset();
        throw LocalError(noMicrophoneMessage);
    }

    // Steps 3 and 4.
    m_rate = format->sampleRate();
    FileWriter file;
    if (destination) {
        try {
            file = m_environment.makeFile(*destination, *format);
        } catch (...) {
            engine->reset();
            throw;
        }
    }

    // Step 5, in order with whatever the queue still holds.
    auto core = m_core;
    m_queue.sync([&core, &file] {
        core->drain();
        core->file = std::move(file);
        core->frames = 0;
        core->firstHostTime.reset();
        core->failure.reset();
    });

    // Step 6: the tap, then its slots (sized once the unit's longest slice is known), before any
    // buffer can arrive.
    m_engine = engine;
    std::weak_ptr<Core> weak = m_core;
    try {
        engine->installTap(*format, [weak](const AudioPCMBuffer& buffer, std::optional<std::uint64_t> hostTime) {
            if (auto alive = weak.lock())
                alive->tap(buffer, hostTime);
        });
    } catch (...) {
        stop();
        throw;
    }
    m_tapInstalled = true;
    const std::uint32_t capacity = std::max(tapBufferFrames, engine->buffer() ? engine->buffer()->frameCapacity() : 0);
    const bool allocated = m_queue.sync([&core, &format, capacity] {
        core->slots.clear();
        bool all = true;
        for (std::int64_t slot = 0; slot < slotCount; ++slot) {
            core->slots.push_back(AudioPCMBuffer::create(*format, capacity));
            all = all && core->slots.back();
        }
        core->head.store(0, std::memory_order_relaxed);
        core->tail.store(0, std::memory_order_relaxed);
        core->dropped.store(0, std::memory_order_relaxed);
        return all;
    });
    if (!allocated) {
        stop();
        throw LocalError(noMicrophoneMessage);
    }

    // Step 7.
    try {
        engine->prepare();
        engine->start();
    } catch (...) {
        stop();
        throw;
    }
}

void Microphone::stop() noexcept
{
    if (m_tapInstalled && m_engine) {
        // The tap goes first, so no buffer is handed off once the unit stops.
        m_engine->delivering().store(false, std::memory_order_release);
        m_tapInstalled = false;
    }
    if (m_engine) {
        // Stops the unit, waits for a callback in flight and releases the unit.
        m_engine->reset();
    }
    auto core = m_core;
    m_queue.sync([&core] {
        core->drain();
        core->file = nullptr;
    });
}

std::int64_t Microphone::frames() const
{
    auto core = m_core;
    return m_queue.sync([&core] { return core->frames; });
}

std::optional<std::uint64_t> Microphone::firstHostTime() const
{
    auto core = m_core;
    return m_queue.sync([&core] { return core->firstHostTime; });
}

std::optional<std::string> Microphone::failure() const
{
    auto core = m_core;
    return m_queue.sync([&core] { return core->failure; });
}

float Microphone::rms() const
{
    auto core = m_core;
    return m_queue.sync([&core] { return core->rms; });
}

} // namespace orvek
