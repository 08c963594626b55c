// The copy of a stopped session's pointer prompt to the result pasteboard.

#include "OrvekNative/App/AppModel.h"

#include "Platform/Pasteboard/Pasteboard.h"

namespace orvek {

bool AppModel::writePointerPrompt(const Session& session, const char* trigger)
{
    const AnalyticsPayload::Parameters parameters { { "trigger", trigger } };
    const std::string text = m_dependencies.store->pointerPrompt(session);
    // The clear starts a new generation; a refused write leaves what the clipboard held before it
    // (on X11 the clear only withdraws this process's own offer), so a failed copy costs the user
    // nothing.
    resultPasteboard->clearContents();
    if (!resultPasteboard->setString(text)) {
        track(ProductEvent::resultDeliveryFailed, parameters);
        return false;
    }
    track(ProductEvent::resultCopied, parameters);
    if (tutorialSessionID.get() && *tutorialSessionID.get() == session.id) {
        resultCopied = true;
    }
    return true;
}

bool AppModel::copyPointer(const Session& session)
{
    if (!writePointerPrompt(session, "automatic")) {
        processingLogger().error("Could not copy the result. Try Copy again.");
        setMessage(copyFailedMessage);
        return false;
    }
    return true;
}

} // namespace orvek
