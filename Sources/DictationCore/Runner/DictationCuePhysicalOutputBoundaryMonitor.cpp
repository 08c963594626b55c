/*
 * Counts changes of the audio output so that a caller can compare two generation numbers and see
 * whether something changed in between. Listeners on the system object and on the default output
 * device share one block, which runs on a private queue and raises the counter. start() registers
 * the system listeners once and then covers the current device; another device needs a further
 * coverage call. The lock guards the counter, the registrations and the coverage map, and is
 * released around calls into the hardware layer.
 */
#include "DictationCore/Runner/DictationCuePhysicalOutputBoundaryMonitor.h"

#include "Platform/Async/SerialQueue.h"

#include <algorithm>
#include <cassert>

namespace orvek {

using namespace platform;

namespace {

AudioPropertyAddress address(const DictationCueOutputBoundaryListenerDescriptor& descriptor)
{
    return { descriptor.selector, descriptor.scope, audioElementMain };
}

} // namespace

std::shared_ptr<DictationCuePhysicalOutputBoundaryMonitor> DictationCuePhysicalOutputBoundaryMonitor::create(
    std::shared_ptr<AudioHardware> hardware)
{
    // The constructor is called here directly so that a shared_ptr owns the monitor from the
    // start, which weak_from_this() in listenerBlock() depends on.
    return std::shared_ptr<DictationCuePhysicalOutputBoundaryMonitor>(
        new DictationCuePhysicalOutputBoundaryMonitor(std::move(hardware)));
}

DictationCuePhysicalOutputBoundaryMonitor::DictationCuePhysicalOutputBoundaryMonitor(
    std::shared_ptr<AudioHardware> hardware)
    : m_hardware(std::move(hardware))
    , m_callbackQueue(std::make_shared<SerialQueue>(callbackQueueLabel))
{
}

DictationCuePhysicalOutputBoundaryMonitor::~DictationCuePhysicalOutputBoundaryMonitor()
{
    // The list is moved out under the lock and removed after unlocking, because remove() takes the
    // same lock. A callback arriving now finds the weak pointer expired and does nothing.
    std::vector<Registration> registered;
    {
        std::lock_guard lock(m_lock);
        registered.swap(m_registered);
    }
    remove(registered);
}

AudioPropertyListenerBlock DictationCuePhysicalOutputBoundaryMonitor::listenerBlock()
{
    std::lock_guard lock(m_lock);
    if (!m_listenerBlock) {
        // The monitor stores this block, so capturing a strong pointer would form a cycle and the
        // destructor would never run.
        m_listenerBlock = makeAudioPropertyListener([weak = weak_from_this()](const auto&) {
            if (auto monitor = weak.lock()) {
                std::lock_guard lock(monitor->m_lock);
                ++monitor->m_generation;
            }
        });
    }
    return m_listenerBlock;
}

// Call this with m_lock released, since listenerBlock() takes it.
OSStatus DictationCuePhysicalOutputBoundaryMonitor::addListener(const Registration& registration)
{
    return m_hardware->addPropertyListener(
        registration.objectID, address(registration.descriptor), m_callbackQueue, listenerBlock());
}

void DictationCuePhysicalOutputBoundaryMonitor::remove(const std::vector<Registration>& registrations)
{
    AudioPropertyListenerBlock block;
    {
        std::lock_guard lock(m_lock);
        block = m_listenerBlock;
    }
    // Undoes the registrations newest first, with the same queue and block they were added with.
    // The status is ignored, so one failed removal does not stop the rest.
    for (auto it = registrations.rbegin(); it != registrations.rend(); ++it)
        (void)m_hardware->removePropertyListener(it->objectID, address(it->descriptor), m_callbackQueue, block);
}

bool DictationCuePhysicalOutputBoundaryMonitor::start()
{
    bool started = false;
    {
        std::lock_guard lock(m_lock);
        started = m_isStarted;
    }
    if (!started) {
        std::vector<Registration> added;
        for (auto selector : { AudioSelector::devices, AudioSelector::defaultOutputDevice }) {
            Registration registration { audioSystemObject, { selector, AudioScope::global } };
            if (!m_hardware->hasProperty(audioSystemObject, address(registration.descriptor))
                || addListener(registration) != AudioHardwareStatus::noError) {
                // The two system listeners are added both or not at all. m_isStarted stays false,
                // so a later start() tries both again.
                remove(added);
                return false;
            }
            added.push_back(registration);
        }
        std::lock_guard lock(m_lock);
        m_registered.insert(m_registered.end(), added.begin(), added.end());
        m_isStarted = true;
        // Starting counts as a change, so a generation read before it no longer matches.
        ++m_generation;
    }
    // Runs on every start(), even a repeated one. If it fails, the system listeners stay and the
    // next start() only retries the device.
    return ensureCurrentOutputDeviceCoverage();
}

bool DictationCuePhysicalOutputBoundaryMonitor::ensureCurrentOutputDeviceCoverage()
{
    auto device = readUInt32(*m_hardware, audioSystemObject,
        { AudioSelector::defaultOutputDevice, AudioScope::global, audioElementMain });
    if (!device.succeeded() || device.value == audioObjectUnknown)
        return false;
    {
        std::lock_guard lock(m_lock);
        // Only a device recorded as fully covered returns early; one recorded as false goes
        // through the loop again.
        if (auto found = m_deviceCoverageByID.find(device.value); found != m_deviceCoverageByID.end() && found->second)
            return true;
    }

    bool failed = false;
    int counted = 0;
    for (const auto& descriptor : DictationCuePhysicalOutputBoundaryPolicy::sameDeviceListenerDescriptors) {
        Registration registration { device.value, descriptor };
        {
            std::lock_guard lock(m_lock);
            // Registered by an earlier, partly failed attempt. If 5 of 7 were added then, they are
            // counted here and only the other 2 are tried again.
            if (std::ranges::find(m_registered, registration) != m_registered.end()) {
                ++counted;
                continue;
            }
        }
        // A property the device lacks is neither counted nor a failure.
        if (!m_hardware->hasProperty(device.value, address(descriptor)))
            continue;
        if (addListener(registration) != AudioHardwareStatus::noError) {
            // The loop goes on after a failure so that the remaining listeners are still added and
            // kept.
            failed = true;
            continue;
        }
        std::lock_guard lock(m_lock);
        m_registered.push_back(registration);
        ++counted;
    }
    // Needs at least one listener, so a device offering none of the properties is not covered.
    bool covered = !failed && counted > 0;
    std::lock_guard lock(m_lock);
    m_deviceCoverageByID[device.value] = covered;
    return covered;
}

std::uint64_t DictationCuePhysicalOutputBoundaryMonitor::generation() const
{
    std::lock_guard lock(m_lock);
    return m_generation;
}

std::uint64_t DictationCuePhysicalOutputBoundaryMonitor::generationAfterDrainingCallbacks()
{
    // Waiting on the queue from the queue itself would never end.
    assert(!m_callbackQueue->isCurrent() && "generationAfterDrainingCallbacks called on the callback queue");
    // The empty block runs behind the callbacks already queued, so the generation read next
    // includes them.
    m_callbackQueue->sync([] {});
    return generation();
}

} // namespace orvek
