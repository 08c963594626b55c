/*
 * Scores frames by their RMS level, with a model that is no more than a folder check. The engine
 * and the models it loads share one control block, so hooks and failures set on the engine reach
 * models loaded earlier, and the counts cover all of them. Each probability step takes its frame
 * number and settings under the block's mutex, then runs the hook and throws or scores with the
 * mutex released.
 */
#include "Platform/Speech/VoiceActivityTestEngine.h"

#include "Platform/Async/Asio.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <stdexcept>
#include <system_error>

namespace orvek::platform {

namespace {

class TestModel final : public VoiceActivityModel {
public:
    explicit TestModel(std::shared_ptr<VoiceActivityTestEngine::Control> control)
        : m_control(std::move(control))
    {
    }

    // The score depends on the frame alone, so null serves as the state and probability() hands it
    // back unchanged.
    std::shared_ptr<const VoiceActivityModelState> makeState() const override { return nullptr; }

    Awaitable<Output> probability(std::vector<float> frame, std::shared_ptr<const VoiceActivityModelState> state) override
    {
        bool fails = false;
        std::function<void()> duringFrame;
        {
            // Locked for this block only, so that the hook can call the engine's own methods,
            // which take the same non-recursive mutex. A failing frame uses up its index: after
            // failFrame(2) the third frame throws, and a retry runs as index 3.
            std::lock_guard lock(m_control->mutex);
            auto index = m_control->classifiedFrames++;
            fails = m_control->failingFrames.count(index) > 0;
            duringFrame = m_control->duringFrame;
        }
        if (duringFrame)
            duringFrame();
        if (fails)
            throw std::runtime_error("injected detector failure");
        co_return Output { VoiceActivityTestEngine::probabilityOf(frame), std::move(state) };
    }

private:
    std::shared_ptr<VoiceActivityTestEngine::Control> m_control;
};

} // namespace

VoiceActivityTestEngine::VoiceActivityTestEngine()
    : m_control(std::make_shared<Control>())
{
}

std::shared_ptr<VoiceActivityModel> VoiceActivityTestEngine::loadModel(
    const std::filesystem::path& folder, MLComputeUnits)
{
    // With the error code a missing path gives false here instead of a filesystem exception.
    std::error_code error;
    if (!std::filesystem::is_directory(folder, error))
        throw VoiceActivityModelLoadError("The model at " + folder.string() + " is not a folder.");
    std::ifstream file(folder / modelFileName, std::ios::binary);
    char byte = 0;
    // One byte must be readable, so an empty file fails; its value is not looked at.
    if (!file || !file.read(&byte, 1))
        throw VoiceActivityModelLoadError("The model at " + folder.string() + " could not be read.");
    std::lock_guard lock(m_control->mutex);
    ++m_control->loads;
    return std::make_shared<TestModel>(m_control);
}

void VoiceActivityTestEngine::failFrame(std::int64_t index)
{
    std::lock_guard lock(m_control->mutex);
    m_control->failingFrames.insert(index);
}

std::int64_t VoiceActivityTestEngine::classifiedFrames() const
{
    std::lock_guard lock(m_control->mutex);
    return m_control->classifiedFrames;
}

void VoiceActivityTestEngine::setDuringFrame(std::function<void()> action)
{
    std::lock_guard lock(m_control->mutex);
    m_control->duringFrame = std::move(action);
}

std::int64_t VoiceActivityTestEngine::loads() const
{
    std::lock_guard lock(m_control->mutex);
    return m_control->loads;
}

float VoiceActivityTestEngine::probabilityOf(const std::vector<float>& frame)
{
    if (frame.empty())
        return 0;
    double sum = 0;
    for (float sample : frame)
        sum += double { sample } * sample;
    // For { 0.6, -0.8 } the sum is 1.0, the mean 0.5 and the result about 0.707.
    return static_cast<float>(std::clamp(std::sqrt(sum / static_cast<double>(frame.size())), 0.0, 1.0));
}

} // namespace orvek::platform
