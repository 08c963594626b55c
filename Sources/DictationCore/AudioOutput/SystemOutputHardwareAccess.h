#pragma once

// The core audio service's access to the system output: reads and writes of an output device's
// virtual main volume and hardware mute, whether each can be written, writes proven by repeated
// read-back, and device references turned into verified identities (the default output, a default
// output that holds still, a saved UID mapped to the device's current number). Two read-only
// helpers feed the private-listening policy: the terminal types of the output streams and whether
// a Bluetooth output has the input half of the same headset beside it.
//
// Identity guard: device numbers are recycled by the hardware layer, so every read and write
// through a SystemOutputDeviceIdentity first reads the number's UID again and refuses a number that
// now names another device (deviceNotFound, nothing written); getters check it again after reading.
//
// Every throwing member fails with a CoreAudioError and nothing else. Hardware statuses are passed
// on in osStatus with a context sentence, except that a UID read hides the hardware's status and
// always reports 'what'.
//
// Executor: the core audio service owns one access object and calls it only on its own executor.
// The waits inside (read-back delays, retry pauses, the default-output observations) are
// synchronous sleeps through the injected Sleep that hold the executor, so nothing else of the
// service interleaves with a proof. The object keeps no state besides the hardware service
// functions, resolved on first use and kept.

#include "DictationCore/AudioOutput/CoreAudioError.h"
#include "DictationCore/AudioOutput/SystemOutputMuteRecords.h"
#include "Platform/AudioHardware/AudioHardware.h"
#include "SupportCore/OrvekDiagnosticLogger.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvek {

class SystemOutputHardwareAccess {
public:
    // Blocks the calling thread for the given time. Tests pass one that moves a manual clock.
    using Sleep = std::function<void(std::chrono::microseconds)>;

    // A real sleep of the calling thread.
    [[nodiscard]] static Sleep threadSleep();

    // The pause between two attempts of a set-and-verify write, and their number.
    static constexpr std::chrono::milliseconds verifiedWriteRetryPause { 20 };
    static constexpr int verifiedWriteAttempts = 3;
    // The default-output search: at most this many observations, this far apart.
    static constexpr int stableDefaultOutputObservations = 6;
    static constexpr std::chrono::milliseconds stableDefaultOutputPause { 20 };
    // Consecutive equal observations that make the default output stable.
    static constexpr int stableDefaultOutputRequiredCount = 2;

    // `serviceResolver` supplies the hardware service functions behind which the virtual main
    // volume lives; each is resolved on first use and kept, also when it is unavailable.
    SystemOutputHardwareAccess(std::shared_ptr<platform::AudioHardware> hardware,
        std::shared_ptr<platform::AudioHardwareServiceResolver> serviceResolver, Sleep sleep);

    // The volume match rule of every volume read-back: with target t and read-back r, t = 0
    // matches only r = 0 exactly; t > 0 never matches r <= 0 and otherwise matches |r - t| <= 0.01;
    // t < 0 matches |r - t| <= 0.01. A read-back that is not a number never matches.
    [[nodiscard]] static bool volumeMatches(float target, float readBack);

    // MARK: Identity and reads

    // The device's persistent UID. A failed read, no string or an empty string all throw
    // osStatus('what', "querying persistent UID for output device <number>").
    [[nodiscard]] std::string queryOutputDeviceUID(platform::AudioObjectID deviceID);
    // Throws when the number no longer carries the identity's UID: deviceNotFound("output UID
    // <expected> at recycled ID <number> (now <current>)"), or the UID read's error.
    void validateOutputDeviceIdentity(const SystemOutputDeviceIdentity& device);
    // The virtual main volume, with the identity checked before and after the read.
    [[nodiscard]] float getVirtualMainVolume(const SystemOutputDeviceIdentity& device);
    // The hardware mute (non-zero is true), with the identity checked before and after the read.
    [[nodiscard]] bool getOutputMute(const SystemOutputDeviceIdentity& device);
    // One write of the virtual main volume after the identity check; nothing is read back.
    void setVirtualMainVolume(const SystemOutputDeviceIdentity& device, float volume);
    // Whether {selector, output scope} can be written: for 'vmvc' through the hardware service,
    // for anything else through the object call. False (with a warning line) on any failure;
    // `method` only labels the log line. Never throws.
    [[nodiscard]] bool isOutputPropertySettable(
        platform::AudioObjectID deviceID, platform::FourCharCode selector, std::string_view method);
    // The system default output as read once.
    [[nodiscard]] SystemOutputDeviceIdentity queryDefaultOutputDeviceIdentity();
    // The default output once two consecutive observations 20 ms apart agree on number and UID;
    // at most six observations.
    [[nodiscard]] SystemOutputDeviceIdentity queryStableDefaultOutputDeviceIdentity();
    // Every device number the hardware lists (empty when the list is empty).
    [[nodiscard]] std::vector<platform::AudioObjectID> queryAllAudioDeviceIDsForRecovery();
    // The device that now carries a saved UID: the last known number when it still does, else the
    // first listed device with that UID; deviceNotFound("output device UID <uid>") when none.
    [[nodiscard]] SystemOutputDeviceIdentity resolveOutputDeviceIdentity(
        const std::string& uid, platform::AudioObjectID lastKnownDeviceID);

    // MARK: Private-listening helpers (never throw)

    // The terminal type of each output stream in order (0 for a stream whose type cannot be
    // read); empty when the stream list cannot be read or is empty.
    [[nodiscard]] std::vector<std::uint32_t> queryOutputStreamTerminalTypes(platform::AudioObjectID deviceID);
    // The model UID; nothing when it cannot be read, is empty or is "0 0".
    [[nodiscard]] std::optional<std::string> queryDeviceModelUID(platform::AudioObjectID deviceID);
    // The UID without a trailing ":input" (tested first) or ":output"; nothing without either.
    [[nodiscard]] static std::optional<std::string> bluetoothDirectionalUIDStem(std::string_view uid);
    // Whether a Bluetooth output ('blue' or 'blea') is one half of a headset whose microphone is a
    // separate Bluetooth input device: same UID stem, or same model UID and same name.
    [[nodiscard]] bool bluetoothOutputHasInputCompanion(
        const SystemOutputDeviceIdentity& output, platform::FourCharCode transportType);

    // MARK: Writes with proof

    // Writes the volume, then reads it back until `stableReadCount` (at least 1) consecutive
    // read-backs `readbackDelay` apart match it; up to three attempts 20 ms apart. After the third
    // failed attempt throws that attempt's error, or, when it ended with a mismatch,
    // osStatus('what', "verifying virtual main volume for device <n>: target <t>, observed
    // Optional(<r>)").
    void setVirtualMainVolumeAndVerify(const SystemOutputDeviceIdentity& device, float volume,
        int stableReadCount, std::chrono::microseconds readbackDelay);
    // The same for the hardware mute (written as 1 or 0 through the object call); the final
    // mismatch text is "verifying output mute for device <n>: target <true|false>, observed
    // Optional(<true|false>)".
    void setOutputMuteAndVerify(const SystemOutputDeviceIdentity& device, bool muted, int stableReadCount,
        std::chrono::microseconds readbackDelay);
    // Reads both values `stableReadCount` (at least 1) times `readbackDelay` apart, writing nothing
    // and retrying nothing: the first failed read is thrown, the first mismatch throws
    // osStatus('what', "verifying volume+mute for device <n>: target volume <v>, observed
    // Optional(<r>); target mute <m>, observed Optional(<o>)").
    void verifyOutputVolumeAndMute(const SystemOutputDeviceIdentity& device, float volume, bool muted,
        int stableReadCount, std::chrono::microseconds readbackDelay);

    // Sleeps through the injected Sleep (the ramps and proofs of the restore writers use it too).
    void sleep(std::chrono::microseconds duration) const;

private:
    // How a set-and-verify ended: proven, or out of attempts after a mismatch with the last value
    // read back (nothing when none was read).
    template <typename Value> struct VerifiedWrite {
        bool verified = false;
        std::optional<Value> lastObserved;
    };
    // The attempts shared by the verified volume and mute writes: up to three, 20 ms apart; each
    // runs `write`, then `readBack` (identity checked around the read) `readbackDelay` apart until
    // `stableReadCount` (at least 1) consecutive read-backs match. A mismatch ends its attempt and
    // forgets an earlier attempt's error. After the third failed attempt throws that attempt's
    // error, or returns the mismatch for the caller's own error.
    template <typename Value, typename Write, typename ReadBack, typename Matches, typename LogMismatch,
        typename LogFailure>
    [[nodiscard]] VerifiedWrite<Value> writeAndVerify(int stableReadCount, std::chrono::microseconds readbackDelay,
        Write write, ReadBack readBack, Matches matches, LogMismatch logMismatch, LogFailure logFailure);

    // The volume through the service getter, without identity checks.
    [[nodiscard]] float readVirtualMainVolume(platform::AudioObjectID deviceID);
    // The hardware mute of a number, without any identity check: osStatus(status, "getting output
    // mute state for device <number>") on failure.
    [[nodiscard]] bool readOutputMute(platform::AudioObjectID deviceID);
    // The device name, "Unknown Device" (with the warning line) when it cannot be read.
    [[nodiscard]] std::string deviceNameForCompanion(platform::AudioObjectID deviceID);

    // The service function in `slot`, resolved through `resolve` on first use (also when it is
    // unavailable, which is kept as an empty function).
    template <typename Function>
    [[nodiscard]] const Function& resolvedOnce(
        std::optional<Function>& slot, Function (platform::AudioHardwareServiceResolver::*resolve)());
    [[nodiscard]] const platform::AudioHardwareServiceResolver::GetPropertyData& serviceGetter();
    [[nodiscard]] const platform::AudioHardwareServiceResolver::SetPropertyData& serviceSetter();
    [[nodiscard]] const platform::AudioHardwareServiceResolver::IsPropertySettable& serviceSettable();

    std::shared_ptr<platform::AudioHardware> m_hardware;
    std::shared_ptr<platform::AudioHardwareServiceResolver> m_serviceResolver;
    Sleep m_sleep;
    OrvekDiagnosticLogger m_logger;
    std::optional<platform::AudioHardwareServiceResolver::GetPropertyData> m_serviceGetter;
    std::optional<platform::AudioHardwareServiceResolver::SetPropertyData> m_serviceSetter;
    std::optional<platform::AudioHardwareServiceResolver::IsPropertySettable> m_serviceSettable;
};

} // namespace orvek
