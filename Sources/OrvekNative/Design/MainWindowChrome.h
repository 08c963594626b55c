#pragma once

// The invisible view behind the main window's root content. While it is in a window it styles
// that window and keeps the window's MainWindowBackdrop (MainWindowBackdrop.h) in the given
// scheme, and once per anchor (and once per user, through the stored design revision) it gives
// the window its design size: min(visible width, 1280) × min(visible height, 823), centred on
// the visible frame of the window's screen (the screen it overlaps most, else the main screen).
// The design size is skipped under any argument beginning with "--snapshot" or equal to
// "--review-fixture", when appWindowDesignRevision is already 20260911 or more, and without a
// screen (the revision then stays unwritten); otherwise 20260911 is written after resizing.
//
// The anchor takes no hits. Dismantling removes the backdrop; the window keeps its styling.
//
// Make anchors with std::make_shared. Main loop only.

#include "OrvekNative/Design/MainWindowBackdrop.h"
#include "Platform/Preferences/Preferences.h"
#include "Platform/UI/Element.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace orvek {

struct MainWindowChrome {
    using ColorScheme = platform::ui::ColorScheme;

    static constexpr const char* designRevisionKey = "appWindowDesignRevision";
    static constexpr std::int64_t designRevision = 20260911;
    static constexpr double designWidth = 1280;
    static constexpr double designHeight = 823;

    // What the design size depends on: the launch arguments and the standard preferences.
    struct Context {
        std::vector<std::string> arguments;
        std::shared_ptr<platform::PreferencesStore> preferences;
    };

    class Anchor final : public platform::View {
    public:
        Anchor(ColorScheme scheme, Context context);

        ColorScheme scheme;
        [[nodiscard]] std::shared_ptr<MainWindowBackdrop> backdrop() const { return m_backdrop.lock(); }
        [[nodiscard]] bool appliedDesignSize() const { return m_appliedDesignSize; }

        void attach();
        void viewDidMoveToWindow() override;

    private:
        void applyDesignSize(platform::Panel& window);

        Context m_context;
        std::weak_ptr<MainWindowBackdrop> m_backdrop;
        bool m_appliedDesignSize = false;
    };

    // Whether the launch arguments leave the window's size alone.
    [[nodiscard]] static bool skipsDesignSize(const std::vector<std::string>& arguments);

    ColorScheme scheme = ColorScheme::dark;
    Context context;

    [[nodiscard]] platform::ui::Element body() const;
};

} // namespace orvek
