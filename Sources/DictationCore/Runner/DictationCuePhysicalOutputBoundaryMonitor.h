#pragma once

// Counts changes of the physical output for the cue player.
//
// start() registers listeners for the system's device list and default output (once), then the
// seven DictationCuePhysicalOutputBoundaryPolicy properties of the current default output device
// (once per device; a device whose coverage failed is tried again on the next call). Every
// listener callback, whatever it reports, raises the generation by one; the first successful
// start raises it too. Prepared cue players and playbacks compare the generation they were made
// for with the current one to learn that the output changed under them.
//
// One listener block, holding the monitor weakly, serves every registration; callbacks arrive on
// the monitor's serial queue ("com.mivoscorp.orvek.dictation.cue-output-boundary"). Listeners stay
// registered for every device that was ever the default output, until the monitor is released,
// which removes them all.
//
// Threads: every member is safe from any thread. The lock guards the generation, the started
// flag, the registrations and the coverage table and is never held across a hardware call.
// generationAfterDrainingCallbacks() must not be called on the callback queue itself (it would
// wait for itself); a debug assertion checks it. Create monitors with create().

#include "DictationCore/Runner/DictationCuePhysicalOutput.h"

#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace orvek {

class DictationCuePhysicalOutputBoundaryMonitor final
    : public std::enable_shared_from_this<DictationCuePhysicalOutputBoundaryMonitor> {
public:
    static constexpr const char* callbackQueueLabel = "com.mivoscorp.orvek.dictation.cue-output-boundary";

    struct Registration {
        platform::AudioObjectID objectID = 0;
        DictationCueOutputBoundaryListenerDescriptor descriptor;

        auto operator<=>(const Registration&) const = default;
    };

    // Nothing is registered yet.
    [[nodiscard]] static std::shared_ptr<DictationCuePhysicalOutputBoundaryMonitor> create(
        std::shared_ptr<platform::AudioHardware> hardware);
    ~DictationCuePhysicalOutputBoundaryMonitor();

    // True when the current default output device is fully covered.
    [[nodiscard]] bool start();
    // The generation, read under the lock.
    [[nodiscard]] std::uint64_t generation() const;
    // Waits until every callback already queued has run, then reads the generation.
    [[nodiscard]] std::uint64_t generationAfterDrainingCallbacks();

    [[nodiscard]] const std::shared_ptr<platform::SerialQueue>& callbackQueue() const { return m_callbackQueue; }

private:
    explicit DictationCuePhysicalOutputBoundaryMonitor(std::shared_ptr<platform::AudioHardware> hardware);

    [[nodiscard]] bool ensureCurrentOutputDeviceCoverage();
    // Removes the listeners of the registrations, last first.
    void remove(const std::vector<Registration>& registrations);
    [[nodiscard]] platform::AudioPropertyListenerBlock listenerBlock();
    [[nodiscard]] platform::OSStatus addListener(const Registration& registration);

    const std::shared_ptr<platform::AudioHardware> m_hardware;
    mutable std::mutex m_lock;
    const std::shared_ptr<platform::SerialQueue> m_callbackQueue;
    std::uint64_t m_generation = 0;
    bool m_isStarted = false;
    // In the order registered.
    std::vector<Registration> m_registered;
    std::map<platform::AudioObjectID, bool> m_deviceCoverageByID;
    platform::AudioPropertyListenerBlock m_listenerBlock;
};

} // namespace orvek
