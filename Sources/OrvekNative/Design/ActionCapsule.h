#pragma once

// The small views the recording HUD is built from:
//
// - WidgetGlyph: the round icon of a HUD action, chosen by name (table()); the symbol at `size`
//   in `tint` or the name's default colour, on a circle of grey 57/255 for "widget-done",
//   "widget-cancel" and "widget-remove".
// - ActionCapsule: the dark pill with an optional cancel button, the live microphone waveform (or
//   a spinner with "Finishing…" while `busy`) and the stop button. Buttons use HoverControlStyle
//   with padding 3 and are disabled while busy; the row is padded 4, filled with a capsule of
//   grey 30/255 and outlined in grey 119/255, 0.5 wide.
// - The waveform: ten bars 2 wide, 3 apart, padded 3 left and right, 14 high (53 × 14). Its
//   timeline (at most 24 updates a second, on the main loop) is paused while motion is reduced or
//   the level is at most 0.02; each update reads the wall clock (seconds since 2001-01-01; 0 under
//   reduce motion) and redraws with ActionWaveform::heights(time, min(level × 12, 1), morph).
// - MeteredActionCapsule: an ActionCapsule that rebuilds on every assignment to the meter's level.
// - ProcessingCapsule: a spinner and the status line (at most two lines), at least 36 high, one
//   accessibility element labelled with the status.
//
// Values; main loop only.

#include "OrvekNative/Design/MicrophoneMeter.h"
#include "Platform/Graphics/GraphicsContext.h"
#include "Platform/Time/Clock.h"
#include "Platform/UI/Element.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvek {

struct WidgetGlyph {
    std::string name;
    double size = 20;
    std::optional<platform::GraphicsColor> tint;

    struct Entry {
        std::string symbol;
        platform::GraphicsColor color;
        bool circle = false;
    };
    // The symbol, default colour and circle of an action name; "close" in grey 2/3 without a
    // circle for a name outside the table.
    [[nodiscard]] static Entry entry(std::string_view name);
    [[nodiscard]] static platform::GraphicsColor circleColor();

    [[nodiscard]] platform::ui::Element body() const;
};

struct ActionCapsule {
    static constexpr double spacing = 4;
    static constexpr double buttonPadding = 3;
    static constexpr double outerPadding = 4;
    static constexpr double strokeWidth = 0.5;
    static constexpr double quietLevel = 0.02;
    static constexpr double waveformRate = 24; // updates a second at most
    static constexpr int barCount = 10;
    static constexpr double barWidth = 2;
    static constexpr double barSpacing = 3;
    static constexpr double waveformPadding = 3;
    static constexpr double waveformHeight = 14;

    double level = 0;
    bool busy = false;
    std::string stopHint;
    std::function<void()> cancel; // empty: no cancel button
    std::function<void()> stop;
    // Where the waveform reads the time; the system clock outside tests.
    std::shared_ptr<const platform::Clock> clock = platform::SystemClock::shared();

    [[nodiscard]] static platform::GraphicsColor fillColor(); // grey 30/255
    [[nodiscard]] static platform::GraphicsColor strokeColor(); // grey 119/255
    [[nodiscard]] static platform::GraphicsColor barColor(); // grey 238/255

    // Whether the waveform's timeline is paused.
    [[nodiscard]] static bool waveformPaused(double level, bool reduceMotion);
    // The drawn bar heights (at least 2 points) for a level at `wallTime` (seconds since 2001).
    [[nodiscard]] static std::vector<double> waveformHeights(double level, bool reduceMotion, double wallTime);

    [[nodiscard]] platform::ui::Element body() const;
};

struct MeteredActionCapsule {
    std::shared_ptr<MicrophoneMeter> meter;
    bool busy = false;
    std::string stopHint;
    std::function<void()> cancel;
    std::function<void()> stop;
    std::shared_ptr<const platform::Clock> clock = platform::SystemClock::shared();

    [[nodiscard]] platform::ui::Element body() const;
};

struct ProcessingCapsule {
    static constexpr double minimumHeight = 36;
    static constexpr double cornerRadius = 18;

    std::string status;

    [[nodiscard]] platform::ui::Element body() const;
};

} // namespace orvek
