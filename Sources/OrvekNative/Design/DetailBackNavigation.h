#pragma once

// Going back from the session review with the keyboard or the mouse: Command-[ (Control-[ answers
// too, the tree's shortcut rule, KeyShortcut.h), Delete, and the mouse's back button (button 3),
// while the review's panel is key.
//
// DetailBackNavigation is placed as an invisible background of the review; its Anchor keeps one
// local event monitor of the application (ApplicationWindows::eventMonitors()) for key downs and
// other-button releases while it is in a panel, and none otherwise (moving to another panel ends
// the old monitor before adding the new one; leaving the panel, dismantling and the anchor's
// destruction end it). The monitor reads `enabled` and `goBack` when an event comes:
// 1. the event passes on unchanged unless the anchor still exists, is enabled, has a panel that is
//    the key panel and the event's panel, and no sheet is attached to that panel;
// 2. `editing`: the panel's first responder is a text view that is editable (a TextInputClient
//    whose isEditable() is true);
// 3. a key down matches when not editing and it is key 33 ([) with exactly Command among Shift,
//    Control, Option and Command, or key 51 (Delete) with none of them; caps lock, fn and the
//    numeric pad flag are ignored;
// 4. an other-button release matches when not editing and it is button 3 (the press does not);
// 5. a match calls goBack (when set) and swallows the event, also without an action; anything
//    else passes on.
//
// The anchor takes no hits and draws nothing. Main loop only.

#include "Platform/Events/EventMonitors.h"
#include "Platform/UI/Element.h"

#include <functional>
#include <memory>
#include <optional>

namespace orvek {

struct DetailBackNavigation {
    static constexpr std::uint16_t leftBracketKeyCode = 33;
    static constexpr std::uint16_t deleteKeyCode = 51;
    static constexpr int backButtonNumber = 3;

    class Anchor final : public platform::View {
    public:
        Anchor();
        ~Anchor() override;

        bool enabled() const { return m_enabled; }
        void setEnabled(bool enabled) { m_enabled = enabled; }
        const std::function<void()>& goBack() const { return m_goBack; }
        void setGoBack(std::function<void()> goBack) { m_goBack = std::move(goBack); }
        const std::optional<platform::EventMonitorToken>& monitor() const { return m_monitor; }

        void viewDidMoveToWindow() override;
        // Ends the monitor, if any.
        void stop();

    private:
        // The event to pass on; nothing when it went back.
        std::optional<platform::ApplicationEvent> handle(const platform::ApplicationEvent& event);

        bool m_enabled = false;
        std::function<void()> m_goBack;
        std::optional<platform::EventMonitorToken> m_monitor;
        std::shared_ptr<platform::EventMonitors> m_monitors; // where m_monitor was added
    };

    bool enabled = false;
    std::function<void()> goBack;

    [[nodiscard]] platform::ui::Element body() const;
};

} // namespace orvek
