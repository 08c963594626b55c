#pragma once

// The strip across the top of the review screen of one saved session: a 48-point box whose centre
// shows the session's creation date (16 regular, #EEEEEE, one line cut at the tail, 180 points of
// padding on both sides, passing clicks through to what lies beneath), the "More actions" menu and
// the Copy button ending 24 points from the right, and over it the back button in 28 × 28 at
// `backOrigin` from the top-left corner.
//
// The menu: the dictation switch ("Show original dictation" / "Show cleaned dictation", only when
// the session's valid AI result has cleaned passages), "Show in Finder", a divider and "Delete
// session" (destructive, disabled while the model is busy). Delete pauses the clock, closes the
// original-movie window and asks the model to delete the session; the model refuses quietly while
// it records that session or is busy. No confirmation is asked.
//
// The toolbar keeps no state: `showOriginalDictation` is read from its owner and written through
// `setShowOriginalDictation`. Values; main loop only.

#include "CaptureCore/Session/Session.h"
#include "OrvekNative/Review/OriginalMovieWindow.h"
#include "OrvekNative/Review/SessionPlayback.h"
#include "Platform/Graphics/GraphicsContext.h"
#include "Platform/Time/TimeZone.h"
#include "Platform/UI/Element.h"
#include "Platform/UI/MenuItem.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvek {

class AppModel;

// Opens the session's result folder (its export folder, else its session folder) with the model's
// workspace, or the desktop's when the model has none. The outcome is ignored.
void showReviewResultFolder(AppModel& model, const platform::UUID& sessionID);

struct SessionDetailToolbar {
    static constexpr double height = 48;
    static constexpr double titlePadding = 180;
    static constexpr double trailingPadding = 24;
    static constexpr double backSize = 28;
    static constexpr platform::GraphicsColor titleColor { 0xee / 255.0, 0xee / 255.0, 0xee / 255.0, 1 };
    static constexpr platform::GraphicsColor moreColor { 0x77 / 255.0, 0x77 / 255.0, 0x77 / 255.0, 1 };
    static constexpr platform::GraphicsColor copyForeground { 0x4b / 255.0, 0xe4 / 255.0, 0x7c / 255.0, 1 };
    static constexpr platform::GraphicsColor copyBackground { 0x2c / 255.0, 0x2c / 255.0, 0x2c / 255.0, 0.7 };
    // The strip under the toolbar is dark in the dark scheme and light in the light one: there the
    // title is "--text-primary" of the light scheme, and the Copy button's grey is opaque, so that
    // its green title keeps reading on the light strip.
    [[nodiscard]] static platform::GraphicsColor titleColorFor(platform::ui::ColorScheme scheme);
    [[nodiscard]] static platform::GraphicsColor copyBackgroundFor(platform::ui::ColorScheme scheme);

    std::shared_ptr<AppModel> model;
    Session session;
    std::shared_ptr<SessionPlayback> playback;
    std::shared_ptr<OriginalMovieWindow> movie;
    bool showOriginalDictation = false;
    std::function<void(bool)> setShowOriginalDictation;
    platform::GraphicsPoint backOrigin;

    // The title for a creation date: month written out, day, year, the locale's hour and minute.
    // `localeIdentifier` none: the user's locale.
    [[nodiscard]] static std::string dateTitle(platform::Date date, const platform::TimeZone& zone,
        const std::optional<std::string>& localeIdentifier = std::nullopt);

    [[nodiscard]] std::vector<platform::MenuItem> menuItems() const;
    void goBack() const;
    void deleteSession() const;

    [[nodiscard]] platform::ui::Element body() const;
    // The toolbar as body() shows it in `scheme`.
    [[nodiscard]] platform::ui::Element content(platform::ui::ColorScheme scheme) const;
};

} // namespace orvek
