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
    m_shown = false;
    m_selecting = false;
    if (auto model = m_model.lock()) {
        model->raiseHostEvent("dismissMicrophoneRecovery");
    }
}

} // namespace orvek
