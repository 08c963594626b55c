#pragma once

// The drawing surface of the drawing overlay (and of drawing on a stored frame in review mode).
//
// The user draws freehand strokes over a clean screenshot (`shot`); the view keeps them (display
// fractions 0...1 from the top left, times in seconds since `timelineOrigin`), draws them as mist
// lines with optional time badges and a hint that says how to finish, and reports to its owner:
// `changed` (a stroke ended, undo, cleared), `saveGroup` (save the strokes as one capture; true
// when saved), `complete` (Return or scroll) and `cancel` (Escape). Missing callbacks are skipped;
// the view never closes its panel.
//
// When the screen under the drawing changes to another scene (updateCleanShot() with sceneChanged)
// the strokes so far are saved as a group on the old background and the drawing goes on, empty, on
// the new one; during a stroke that waits for the release (the deferred slot). A group that cannot
// be saved keeps its strokes and the old background.
//
// Keys: Return (36) completes, Escape (53) discards, and the undo key (key code 6, or a key whose
// characters without modifiers are "z", with Command or Control and without Shift) undoes the last
// stroke; isUndoKey() is the one test, shared with the panels' key equivalents.
//
// Drawing a dirty rectangle: a black veil at 1 % (none in review mode) replacing what was there,
// the strokes whose bounds grown by 9 points meet the rectangle (mist brush, 18 points), the badges,
// and unless in review mode or turned off, the completion hint (see completionHint()).
//
// Flipped. Make it with std::make_shared. Main loop only; callbacks run there.

#include "CaptureCore/Session/Point.h"
#include "OrvekNative/Screen/ScreenShot.h"
#include "Platform/UI/View.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace orvek {

class DrawingView : public platform::View {
public:
    using Strokes = std::vector<std::vector<Point>>;

    static constexpr std::uint16_t returnKeyCode = 36;
    static constexpr std::uint16_t escapeKeyCode = 53;
    static constexpr std::uint16_t zKeyCode = 6;
    static constexpr double dragMargin = 11; // points around a new segment that are redrawn
    static constexpr double strokeMargin = 9; // points around a stroke's bounds that it may paint

    // The geometry of the completion hint, in view points (y downward).
    struct CompletionHint {
        std::string words; // "Press " or "Release "
        std::vector<std::string> keys;
        std::string closingWords; // " to finish drawing"
        platform::GraphicsRect pill;
        platform::GraphicsPoint wordsOrigin; // top left of the words' line
        std::vector<platform::GraphicsRect> caps;
        platform::GraphicsPoint closingOrigin;
    };

    DrawingView(ScreenShot shot, double timelineOrigin);

    // Settings and callbacks, set by the owner.
    bool showStrokeNumbers = true;
    std::int64_t startingStrokeNumber = 1;
    bool reviewMode = false;
    bool showsCompletionHint = true;
    std::string doneShortcutHint = "Enter";
    // The opacity of the strokes, 0 to 1; the owner sets it back to 1 before finishing a drawing.
    double inkOpacity = 1;
    std::function<void(const Strokes&)> complete;
    std::function<bool(const Strokes&)> saveGroup;
    std::function<void(const Strokes&)> changed;
    std::function<void()> cancel;

    const ScreenShot& shot() const { return m_shot; }
    const Strokes& strokes() const { return m_strokes; }
    double timelineOrigin() const { return m_timelineOrigin; }
    bool strokeInProgress() const { return m_strokeInProgress; }
    const std::optional<ScreenShot>& deferredCleanShot() const { return m_deferredCleanShot; }
    const std::optional<platform::TrackingArea>& drawingTrackingArea() const { return m_drawingTrackingArea; }

    void updateCleanShot(ScreenShot shot, bool sceneChanged);
    void discard();
    void undoLastStroke();
    // The standard undo action.
    void undo() { undoLastStroke(); }
    bool commitGroup();

    [[nodiscard]] static bool isUndoKey(const platform::KeyEvent& event);
    [[nodiscard]] static CompletionHint completionHint(const std::string& doneShortcutHint, double viewWidth, double viewHeight);

    // Sets the drawing cursor when the pointer lies inside the view.
    void setCursorIfPointerInside();

    bool isFlipped() const override { return true; }
    bool acceptsFirstResponder() const override { return true; }
    bool acceptsFirstMouse() const override { return true; }
    void mouseDown(const platform::MouseEvent& event) override;
    void mouseDragged(const platform::MouseEvent& event) override;
    void mouseUp(const platform::MouseEvent& event) override;
    void mouseEntered(const platform::MouseEvent& event) override;
    void mouseMoved(const platform::MouseEvent& event) override;
    void cursorUpdate(const platform::MouseEvent& event) override;
    void scrollWheel(const platform::ScrollEvent& event) override;
    void keyDown(const platform::KeyEvent& event) override;
    bool performKeyEquivalent(const platform::KeyEvent& event) override;
    void viewDidMoveToWindow() override;
    void updateTrackingAreas() override;
    void resetCursorRects() override;
    void draw(platform::GraphicsContext* context, const platform::GraphicsRect& dirtyRect) override;

private:
    Point strokePoint(const platform::MouseEvent& event) const;
    void setDrawingCursor() const;
    void notifyChanged();
    void drawCompletionHint(platform::GraphicsContext& context) const;

    ScreenShot m_shot;
    Strokes m_strokes;
    std::optional<platform::TrackingArea> m_drawingTrackingArea;
    double m_timelineOrigin;
    bool m_strokeInProgress = false;
    std::optional<ScreenShot> m_deferredCleanShot;
};

} // namespace orvek
