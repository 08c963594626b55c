#include "OrvekNative/Shell/MicrophoneRecoveryController.h"

#include "OrvekNative/App/AppModel.h"

namespace orvek {

MicrophoneRecoveryController::MicrophoneRecoveryController(std::weak_ptr<AppModel> model)
    : m_model(std::move(model))
{
}

std::string MicrophoneRecoveryController::surface(bool selecting, bool startFailed)
{
    if (selecting) {
        return "audioDeviceSelect";
    }
    return startFailed ? "microphoneStartFail" : "dictationFail";
}

void MicrophoneRecoveryController::show(AppModel& model, bool selecting, bool startFailed)
{
    m_generation = platform::UUID::generate();
    m_selecting = selecting;
    m_shown = true;
    model.raiseHostEvent(
        "microphoneRecovery", platform::Json { { "surface", surface(selecting, startFailed) } });
}

void MicrophoneRecoveryController::dismiss()
{
    // Only a surface the front end was told about is dismissed there: the model's start of every
    // recording and the host's shutdown dismiss whether or not anything was shown.
    bool announced = m_shown;
    m_shown = false;
    m_selecting = false;
    if (auto model = m_model.lock(); model && announced) {
        model->raiseHostEvent("dismissMicrophoneRecovery");
    }
}

} // namespace orvek
