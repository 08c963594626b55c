#pragma once

// The capture preview: the root view of the panel ("capture-preview", level 1000) that covers the
// pointer's screen and shows the running recording's screenshots (the app model's live captures)
// one at a time, large, over a blurred and darkened screen.
//
// The view owns only the choice of the shown screenshot (selectedID, absent at first, so the
// picked one, initialID, shows); the list and the removal are the model's. index() is the
// position of selectedID (else initialID) in the current list, 0 when it is not there; move()
// clamps to the list without wrapping; remove() picks the neighbour (the one after, the one before
// for the last, none for the only one) before asking the model to remove the shown screenshot,
// selects it even when the model refused, and closes once the list is empty.
//
// Keys (no modifiers): ← and → step (through "Prev" and "Next", disabled at the ends), Delete
// removes through the trash button (disabled while busy or empty) and through two hidden key-only
// controls for Delete and Forward Delete that are never disabled, Escape closes. A click on the
// darkened backdrop closes; clicks on the image, the labels and the controls do not.
//
// Layout in a W × H panel: the full-screen material, black at 0.74, then a centred column 12 apart
// (spacer H × 0.035; the image, W × 0.9 by min(max(H − 200, 100), H × 0.81); the time and position
// labels; the step buttons; a flexible spacer), and the trash and close buttons in the top trailing
// corner inset 40. Always in the dark scheme.
//
// Values; main loop only.

#include "Platform/UI/Element.h"
#include "Platform/UI/ViewHost.h"
#include "Platform/UUID/UUID.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvek {

class AppModel;
struct Capture;

struct CapturePreview {
    static constexpr std::uint16_t leftArrowKey = 123;
    static constexpr std::uint16_t rightArrowKey = 124;
    static constexpr std::uint16_t deleteKey = 51;
    static constexpr std::uint16_t forwardDeleteKey = 117;
    static constexpr double darkening = 0.74;
    static constexpr double controlsInset = 40;

    std::weak_ptr<AppModel> model;
    platform::UUID initialID;
    std::function<void()> close;

    [[nodiscard]] platform::ui::Element body() const;

    // The time label of a capture: its start, " – ", its end or, without one, the recording time.
    [[nodiscard]] static std::string timeText(const Capture& capture, double elapsed);
    // The rules of index(), as a function of the list and the target identifier.
    [[nodiscard]] static std::size_t indexOf(const std::vector<Capture>& captures, const platform::UUID& target);

    // A view host of body() of `frame`'s size, rebuilt at every change of the model.
    [[nodiscard]] static std::shared_ptr<platform::ui::ViewHost> makeHostView(
        CapturePreview preview, platform::GraphicsRect frame);
};

} // namespace orvek
