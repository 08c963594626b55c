/*
 * Plays system hot keys in memory, so that registrations, refusals and presses work without a
 * display. Registering fills a map by identifier; a press searches that map for an exact match and
 * sends the id it finds to the handler list. The mutex here guards the registrations, the reserved
 * set and the failure switch, while the handler list locks itself. It is not held while handlers
 * run, because they may call back into the centre and it is not recursive.
 */
#include "Platform/Events/HotKeyCenterModel.h"

#include <algorithm>

namespace orvek::platform {

HotKeyStatus HotKeyCenterModel::installHandler(
    HotKeyHandler handler, void* userData, std::optional<HotKeyHandlerReference>& reference)
{
    return m_handlers.install(handler, userData, reference);
}

HotKeyStatus HotKeyCenterModel::removeHandler(HotKeyHandlerReference reference)
{
    return m_handlers.remove(reference);
}

HotKeyRegistration HotKeyCenterModel::registerHotKey(
    std::uint16_t keyCode, std::uint32_t modifiers, HotKeyID id)
{
    std::lock_guard lock(m_mutex);
    // Tested before the held check, so a combination reserved after it was registered answers
    // hotKeyInvalid, not hotKeyExists.
    if (m_reserved.contains({ keyCode, modifiers }))
        return { hotKeyInvalid, std::nullopt };
    auto held = std::any_of(m_registrations.begin(), m_registrations.end(), [&](const auto& entry) {
        return entry.second.keyCode == keyCode && entry.second.modifiers == modifiers;
    });
    if (held)
        return { hotKeyExists, std::nullopt };
    // Nothing is stored on this path, so a later press() finds no registration for the
    // combination.
    if (m_failsWithoutReference)
        return { hotKeyNoError, std::nullopt };
    auto identifier = m_nextIdentifier++;
    m_registrations.emplace(identifier, Registered { keyCode, modifiers, id });
    return { hotKeyNoError, HotKeyReference { identifier } };
}

HotKeyStatus HotKeyCenterModel::unregisterHotKey(HotKeyReference reference)
{
    std::lock_guard lock(m_mutex);
    return m_registrations.erase(reference.identifier) ? hotKeyNoError : hotKeyParameterNotFound;
}

bool HotKeyCenterModel::press(std::uint16_t keyCode, std::uint32_t modifiers)
{
    std::optional<HotKeyID> id;
    {
        std::lock_guard lock(m_mutex);
        for (const auto& [identifier, registered] : m_registrations) {
            if (registered.keyCode == keyCode && registered.modifiers == modifiers)
                id = registered.id;
        }
    }
    if (!id)
        return false;
    HotKeyEvent event { id };
    deliver(&event);
    // True even when no handler took the event, since the status of deliver() is dropped.
    return true;
}

HotKeyStatus HotKeyCenterModel::deliver(const HotKeyEvent* event)
{
    return m_handlers.deliver(*this, event);
}

void HotKeyCenterModel::reserve(std::uint16_t keyCode, std::uint32_t modifiers)
{
    std::lock_guard lock(m_mutex);
    m_reserved.insert({ keyCode, modifiers });
}

void HotKeyCenterModel::failWithoutReference(bool fails)
{
    std::lock_guard lock(m_mutex);
    m_failsWithoutReference = fails;
}

std::vector<HotKeyCenterModel::Registered> HotKeyCenterModel::registrations() const
{
    std::lock_guard lock(m_mutex);
    std::vector<Registered> result;
    // The map is ordered by identifier, so the oldest registration comes first.
    for (const auto& entry : m_registrations)
        result.push_back(entry.second);
    return result;
}

std::size_t HotKeyCenterModel::handlerCount() const
{
    return m_handlers.count();
}

} // namespace orvek::platform
