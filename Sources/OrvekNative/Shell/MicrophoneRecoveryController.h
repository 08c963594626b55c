#pragma once

// The microphone recovery surface: the device chooser and the two failure forms, shown under the
// pointer. In Electron mode the front end draws it: show() raises the host event
// "microphoneRecovery" with {"surface": "audioDeviceSelect", "microphoneStartFail" or
// "dictationFail"} and dismiss() raises "dismissMicrophoneRecovery". The native surface of the
// window application is not drawn yet: there show() and dismiss() only keep the state.
//
// Holds its model weakly; main loop only.

#include "Platform/UUID/UUID.h"

#include <memory>
#include <string>

namespace orvek {

class AppModel;

class MicrophoneRecoveryController {
public:
    explicit MicrophoneRecoveryController(std::weak_ptr<AppModel> model);

    // The word naming the surface shown for the two switches.
    [[nodiscard]] static std::string surface(bool selecting, bool startFailed);

    void show(AppModel& model, bool selecting, bool startFailed);
    void dismiss();

    [[nodiscard]] bool selecting() const { return m_selecting; }
    [[nodiscard]] bool shown() const { return m_shown; }
    [[nodiscard]] const platform::UUID& generation() const { return m_generation; }

private:
    std::weak_ptr<AppModel> m_model;
    platform::UUID m_generation = platform::UUID::generate();
    bool m_selecting = false;
    bool m_shown = false;
};

} // namespace orvek
