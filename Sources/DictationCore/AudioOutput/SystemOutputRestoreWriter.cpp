/*
 * Restores a saved output state through the access object the writer is built with, and turns such
 * states into diagnostic text. The saved value is a variant of volume alone, mute alone or both,
 * and most functions visit it to pick the matching steps. Both restore functions first compare
 * device UIDs, then go through the ramp helpers, which write the intermediate volumes and leave
 * the target to a verified write. For a saved pair the order of mute and volume writes decides
 * what can be heard on the way. The stability check reads without writing.
 */
#include "DictationCore/AudioOutput/SystemOutputRestoreWriter.h"

#include <cstdio>

namespace orvek {

namespace {

namespace Proof = SystemOutputRecoveryProof;

// Reads the device once and tells whether it shows the saved value.
bool showsSavedValue(SystemOutputHardwareAccess& access, const SystemOutputMuteRecovery& recovery,
    const SystemOutputDeviceIdentity& device)
{
    // The branches are chosen at compile time because each kind has only its own members. The last
    // branch takes whatever is neither Volume nor Mute, so a further kind added to the variant
    // would land there.
    return std::visit(
        [&](const auto& saved) -> bool {
            using Saved = std::decay_t<decltype(saved)>;
            if constexpr (std::is_same_v<Saved, SystemOutputMuteRecovery::Volume>) {
                return SystemOutputHardwareAccess::volumeMatches(saved.volume, access.getVirtualMainVolume(device));
            } else if constexpr (std::is_same_v<Saved, SystemOutputMuteRecovery::Mute>) {
                return access.getOutputMute(device) == saved.muted;
            } else {
                // Both values are read before either is compared, so a failing mute read surfaces
                // even when the volume already disagrees.
                auto volume = access.getVirtualMainVolume(device);
                auto muted = access.getOutputMute(device);
                return SystemOutputHardwareAccess::volumeMatches(saved.volume, volume) && muted == saved.muted;
            }
        },
        recovery.value);
}

// Compares the lasting UID, not the numeric ID, because a number can come to stand for another
// device. The ID appears in the error text only.
void refuseOtherDevice(const SystemOutputMuteRecoveryState& state, const SystemOutputDeviceIdentity& device,
    const char* prefix)
{
    if (state.deviceUID != device.deviceUID)
        throw CoreAudioError::deviceNotFound(
            prefix + state.deviceUID + " at ID " + std::to_string(device.deviceID));
}

} // namespace

// The pauses add up to 7 x 8 = 56 ms for the regular ramp and 3 x 3 = 9 ms for the cue ramp,
// before the verified write of the target.
const SystemOutputVolumeRamp SystemOutputVolumeRamp::regular { 8, std::chrono::milliseconds(8) };
const SystemOutputVolumeRamp SystemOutputVolumeRamp::cue { 4, std::chrono::milliseconds(3) };

double SystemOutputVolumeRamp::factor(int step) const
{
    // The casts come before the division, since integer division would give 0 for every
    // intermediate step. With 8 segments, step 2 gives x = 0.25 and 0.1875 - 0.03125 = 0.15625,
    // and step 4 gives exactly 0.5. A segment count of 0 must not reach this line.
    double x = static_cast<double>(step) / static_cast<double>(segments);
    return 3 * x * x - 2 * x * x * x;
}

float SystemOutputVolumeRamp::value(float from, float to, int step) const
{
    // The arithmetic runs in double and is narrowed once at the end. From 0 to 0.8 at step 2 of 8
    // this gives 0.8 x 0.15625 = 0.125; a falling ramp works the same way with a negative
    // difference.
    return static_cast<float>(
        static_cast<double>(from) + (static_cast<double>(to) - static_cast<double>(from)) * factor(step));
}

SystemOutputRestoreWriter::SystemOutputRestoreWriter(SystemOutputHardwareAccess& access)
    : m_access(access)
{
}

void SystemOutputRestoreWriter::rampVirtualMainVolume(
    const SystemOutputDeviceIdentity& device, float from, float to, const SystemOutputVolumeRamp& ramp)
{
    if (from == to)
        return;
    // Stops one short of the segment count, so the target is not written here and a ramp of one
    // segment writes nothing. The pause also follows the last intermediate value, which spaces it
    // from the caller's write of the target.
    for (int step = 1; step < ramp.segments; ++step) {
        m_access.setVirtualMainVolume(device, ramp.value(from, to, step));
        m_access.sleep(ramp.pause);
    }
}

void SystemOutputRestoreWriter::rampAndVerifyVirtualMainVolume(const SystemOutputDeviceIdentity& device,
    float from, float to, const SystemOutputVolumeRamp& ramp, int readCount, std::chrono::microseconds readbackDelay)
{
    rampVirtualMainVolume(device, from, to, ramp);
    // Runs even when the ramp was skipped for equal ends, so the target is written and verified in
    // either case.
    m_access.setVirtualMainVolumeAndVerify(device, to, readCount, readbackDelay);
}

void SystemOutputRestoreWriter::restoreMuteState(
    const SystemOutputMuteRecoveryState& state, const SystemOutputDeviceIdentity& device)
{
    refuseOtherDevice(state, device, "output UID ");
    const auto& ramp = SystemOutputVolumeRamp::regular;
    std::visit(
        [&](const auto& saved) {
            using Saved = std::decay_t<decltype(saved)>;
            if constexpr (std::is_same_v<Saved, SystemOutputMuteRecovery::Volume>) {
                // The ramp starts from the volume the device has now, so the first write is a
                // small step away from it.
                rampAndVerifyVirtualMainVolume(device, m_access.getVirtualMainVolume(device), saved.volume, ramp,
                    Proof::regularReadCount, Proof::regularReadbackDelay);
            } else if constexpr (std::is_same_v<Saved, SystemOutputMuteRecovery::Mute>) {
                m_access.setOutputMuteAndVerify(
                    device, saved.muted, Proof::regularReadCount, Proof::regularReadbackDelay);
            } else {
                // The output is muted before its volume moves, so no step of the way is heard.
                m_access.setOutputMuteAndVerify(device, true, Proof::innerReadCount, Proof::innerReadbackDelay);
                auto current = m_access.getVirtualMainVolume(device);
                // With 0.5 unmuted saved and 0.3 current, the volume goes from 0.3 to a verified
                // 0, the mute is lifted, and the volume then rises from 0 to 0.5.
                if (!saved.muted) {
                    // Unmuting at the old volume would be heard: go down to silence first, unmute
                    // there and bring the volume up from 0.
                    rampAndVerifyVirtualMainVolume(
                        device, current, 0, ramp, Proof::innerReadCount, Proof::innerReadbackDelay);
                    m_access.setOutputMuteAndVerify(device, false, Proof::innerReadCount, Proof::innerReadbackDelay);
                    rampAndVerifyVirtualMainVolume(
                        device, 0, saved.volume, ramp, Proof::innerReadCount, Proof::innerReadbackDelay);
                } else {
                    rampAndVerifyVirtualMainVolume(
                        device, current, saved.volume, ramp, Proof::innerReadCount, Proof::innerReadbackDelay);
                    m_access.setOutputMuteAndVerify(device, true, Proof::innerReadCount, Proof::innerReadbackDelay);
                }
                // The inner steps proved volume and mute one at a time with a single read-back;
                // this proves that both hold together.
                m_access.verifyOutputVolumeAndMute(
                    device, saved.volume, saved.muted, Proof::regularReadCount, Proof::regularReadbackDelay);
            }
        },
        state.recovery.value);
}

void SystemOutputRestoreWriter::restoreMuteStateForCue(
    const SystemOutputMuteRecoveryState& state, const SystemOutputDeviceIdentity& device)
{
    refuseOtherDevice(state, device, "cue output UID ");
    const auto& ramp = SystemOutputVolumeRamp::cue;
    std::visit(
        [&](const auto& saved) {
            using Saved = std::decay_t<decltype(saved)>;
            if constexpr (std::is_same_v<Saved, SystemOutputMuteRecovery::Volume>) {
                rampAndVerifyVirtualMainVolume(device, m_access.getVirtualMainVolume(device), saved.volume, ramp,
                    Proof::cueReadCount, Proof::cueReadbackDelay);
            } else if constexpr (std::is_same_v<Saved, SystemOutputMuteRecovery::Mute>) {
                m_access.setOutputMuteAndVerify(device, saved.muted, Proof::cueReadCount, Proof::cueReadbackDelay);
            } else {
                // Unlike the regular restore, this one reads the mute first and writes it only
                // where the current state calls for it, which saves verified writes before a cue.
                auto current = m_access.getVirtualMainVolume(device);
                auto currentMuted = m_access.getOutputMute(device);
                if (!saved.muted && currentMuted) {
                    rampAndVerifyVirtualMainVolume(device, current, 0, ramp, Proof::cueReadCount, Proof::cueReadbackDelay);
                    m_access.setOutputMuteAndVerify(device, false, Proof::cueReadCount, Proof::cueReadbackDelay);
                    rampVirtualMainVolume(device, 0, saved.volume, ramp);
                } else if (!saved.muted) {
                    // Already audible and to stay so, the output needs no detour through silence.
                    // From 0.2 to 0.6 the ramp writes about 0.2625, 0.4 and 0.5375.
                    rampVirtualMainVolume(device, current, saved.volume, ramp);
                } else {
                    if (!currentMuted)
                        m_access.setOutputMuteAndVerify(device, true, Proof::cueReadCount, Proof::cueReadbackDelay);
                    rampVirtualMainVolume(device, current, saved.volume, ramp);
                }
                // The three branches above end on an unverified ramp that stops short of the saved
                // volume, or writes nothing if the ends are equal. This shared write sets the
                // target itself.
                m_access.setVirtualMainVolumeAndVerify(device, saved.volume, Proof::cueReadCount, Proof::cueReadbackDelay);
                m_access.verifyOutputVolumeAndMute(
                    device, saved.volume, saved.muted, Proof::cueReadCount, Proof::cueReadbackDelay);
            }
        },
        state.recovery.value);
}

SystemOutputRecoveryStabilityResult SystemOutputRestoreWriter::recoveryTargetIsStable(
    const SystemOutputMuteRecoveryState& state, const SystemOutputDeviceIdentity& device)
{
    for (int readback = 1; readback <= Proof::stableReadCount; ++readback) {
        if (readback > 1)
            m_access.sleep(Proof::stableReadPause);
        // A mismatch on the second read-back returns {false, 2, 3, 200000} after one pause; the
        // window reported is the constant, not the time spent.
        if (!showsSavedValue(m_access, state.recovery, device))
            return { false, readback, Proof::stableReadCount, Proof::stableWindowMicroseconds };
    }
    return { true, Proof::stableReadCount, Proof::stableReadCount, Proof::stableWindowMicroseconds };
}

// MARK: Diagnostic fields

const char* recoveryMethodLabel(const SystemOutputMuteRecovery& recovery)
{
    // The label for a mute alone is "mute_property", while the journal's method for it is "mute",
    // so the two texts are not interchangeable. The results are string literals and stay valid
    // without an owner.
    return std::visit(
        [](const auto& saved) -> const char* {
            using Saved = std::decay_t<decltype(saved)>;
            if constexpr (std::is_same_v<Saved, SystemOutputMuteRecovery::Volume>)
                return "volume";
            else if constexpr (std::is_same_v<Saved, SystemOutputMuteRecovery::Mute>)
                return "mute_property";
            else
                return "volume_and_mute";
        },
        recovery.value);
}

AudioDiagnosticFields recoveryDiagnosticFields(const SystemOutputMuteRecoveryState& state)
{
    // Three decimals, so 0.12345 becomes "0.123". The longest finite float needs 45 characters
    // with sign, fraction and terminator, which fits the buffer.
    auto volumeText = [](float volume) {
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "%.3f", static_cast<double>(volume));
        return std::string(buffer);
    };
    AudioDiagnosticFields fields;
    fields["method"] = recoveryMethodLabel(state.recovery);
    fields["ownerCount"] = std::to_string(state.owners.size());
    std::visit(
        [&](const auto& saved) {
            using Saved = std::decay_t<decltype(saved)>;
            // Both tests are negated so that the combined kind passes each of them and gets both
            // fields.
            if constexpr (!std::is_same_v<Saved, SystemOutputMuteRecovery::Mute>)
                fields["restoreVolume"] = volumeText(saved.volume);
            if constexpr (!std::is_same_v<Saved, SystemOutputMuteRecovery::Volume>)
                fields["restoreMuted"] = saved.muted ? "true" : "false";
        },
        state.recovery.value);
    return fields;
}

AudioDiagnosticFields readOnlyRecoveryDiagnosticFields(
    const std::optional<SystemOutputRecoveryStabilityResult>& stability)
{
    AudioDiagnosticFields fields {
        { "halWrites", "0" },
        { "stableReadbacksRequired", std::to_string(Proof::stableReadCount) },
        { "stableReadbackWindowMs", std::to_string(Proof::stableWindowMicroseconds / 1000) },
    };
    // Without a result the key is left out instead of being set to "0", so a reader can tell no
    // proof from a proof with no read-backs.
    if (stability)
        fields["stableReadbacksObserved"] = std::to_string(stability->observedReadCount);
    return fields;
}

AudioDiagnosticFields mergedDiagnosticFields(std::initializer_list<AudioDiagnosticFields> sets)
{
    AudioDiagnosticFields merged;
    for (const auto& set : sets) {
        // Assignment through the index overwrites, where insert would keep the first value.
        // Merging {"method": "volume"} with {"method": "mute_property"} therefore leaves
        // "mute_property".
        for (const auto& [key, value] : set)
            merged[key] = value;
    }
    return merged;
}

} // namespace orvek
