/*
 * Builds the screenshot viewer as one component that, at each evaluation, takes a snapshot of the
 * model's captures, busy flag, elapsed time and image path, and lays it out to the size the
 * geometry reader reports. Buttons, keys and the backdrop share one small value of actions, which
 * locks the model and reads its list again when it runs, so an action never relies on the list
 * that was drawn. Stepping and removing both end by storing an identifier, which the next
 * evaluation turns back into a position. Closing is left to the callback the creator supplied.
 */
#include "OrvekNative/Design/CapturePreview.h"

#include "CaptureCore/Session/Output.h"
#include "OrvekNative/App/AppModel.h"
#include "OrvekNative/App/ModelViewHost.h"
#include "OrvekNative/Design/AppButton.h"
#include "OrvekNative/Design/Design.h"
#include "OrvekNative/Design/ImmediateTooltip.h"
#include "OrvekNative/Design/NativeMaterial.h"
#include "OrvekNative/Design/OverlayCloseButton.h"
#include "OrvekNative/Review/EvidenceImage.h"
#include "Platform/UI/Scope.h"

#include <algorithm>

namespace orvek {

namespace ui = platform::ui;

namespace {

// What the actions of one evaluation share: the model, the chosen screenshot and the close action.
struct CapturePreviewActions {
    // Weak, so the closures kept by the view do not keep the model alive. Each action that needs
    // the model locks it first and does nothing once it is gone.
    std::weak_ptr<AppModel> model;
    platform::UUID initialID;
    // An identifier rather than a position, so the same screenshot stays chosen when others are
    // added or removed before it.
    ui::State<std::optional<platform::UUID>> selected;
    std::function<void()> close;

    // Takes the list as an argument so that the position belongs to the very list the caller will
    // subscript. An empty list also gives 0, so callers must rule that out before using the
    // result.
    std::size_t index(const std::vector<Capture>& captures) const
    {
        return CapturePreview::indexOf(captures, selected.get().value_or(initialID));
    }

    void move(int delta) const
    {
        // The strong pointer has to last for the whole step, because the list read below may refer
        // into the model.
        auto alive = model.lock();
        if (!alive || alive->liveCaptures->empty())
            return;
        const auto& captures = alive->liveCaptures.get();
        // Signed, because stepping back from 0 gives -1, which an unsigned type would wrap to a
        // huge position. With three captures last is 2: 0 - 1 clamps to 0 and 2 + 1 clamps to 2.
        // The emptiness check above matters here too, since clamp needs a lower bound no greater
        // than the upper one.
        const auto last = static_cast<std::ptrdiff_t>(captures.size()) - 1;
        const auto to = std::clamp(static_cast<std::ptrdiff_t>(index(captures)) + delta, std::ptrdiff_t { 0 }, last);
        selected.set(captures[static_cast<std::size_t>(to)].id);
    }

    void remove() const
    {
        auto alive = model.lock();
        if (!alive)
            return;
        // A copy, because the removal below may change the model's list while the capture passed
        // to it is still in use.
        const auto captures = alive->liveCaptures.get();
        // The trash button is disabled for an empty list, but the key-only controls are not, so
        // this case can be reached.
        if (captures.empty()) {
            finish();
            return;
        }
        const auto shownAt = index(captures);
        const auto count = captures.size();
        // Worked out before the removal, while the shown capture still has a position. In A, B, C,
        // removing B chooses C, and removing C chooses B; a lone capture leaves this absent.
        std::optional<platform::UUID> next;
        if (count >= 2)
            next = shownAt == count - 1 ? captures[shownAt - 1].id : captures[shownAt + 1].id;
        alive->removeLiveCapture(captures[shownAt]);
        // The neighbour is chosen even when the model refused the removal.
        selected.set(next);
        // Asks the model again instead of the copy, so a refused removal leaves the preview open.
        if (alive->liveCaptures->empty())
            finish();
    }

    void finish() const
    {
        // Calling an empty std::function throws, so a preview without a callback simply stays
        // open.
        if (close)
            close();
    }
};

platform::GraphicsFont capturePreviewLabelFont()
{
    // Converting to the base type drops the face name; the family, size and weight used for
    // drawing remain.
    platform::GraphicsFont font = Design::font(12, platform::GraphicsFont::Weight::light);
    // Equal digit widths keep the labels from changing size as the time counts up.
    font.monospacedDigits = true;
    return font;
}

ui::Element capturePreviewLabel(std::string text, std::string id)
{
    return ui::text(std::move(text), capturePreviewLabelFont())
        .padding(ui::EdgeInsets { 5, 10, 5, 10 })
        .background(ui::roundedRectangle(5).fill({ 0, 0, 0, 0.35 }))
        .id(std::move(id));
}

// A control that only carries a key: nothing to see, never disabled.
ui::Element capturePreviewKeyOnly(std::uint16_t key, std::function<void()> action, std::string id)
{
    // The button exists only to own a shortcut: its label is empty and its frame has no area, so
    // it cannot be clicked.
    return ui::button([](const ui::ButtonConfiguration&) { return ui::Element(); }, std::move(action))
        .keyboardShortcut({ key, 0 })
        .accessibilityHidden()
        .disabled(false)
        .frame(0, 0)
        .id(std::move(id));
}

} // namespace

std::size_t CapturePreview::indexOf(const std::vector<Capture>& captures, const platform::UUID& target)
{
    const auto found = std::find_if(captures.begin(), captures.end(), [&](const Capture& capture) { return capture.id == target; });
    return found == captures.end() ? 0 : static_cast<std::size_t>(found - captures.begin());
}

std::string CapturePreview::timeText(const Capture& capture, double elapsed)
{
    // A capture without an end is still open, so its label follows the recording time passed in.
    return Output::timestamp(capture.time) + " \u2013 " + Output::timestamp(capture.endTime.value_or(elapsed));
}

ui::Element CapturePreview::body() const
{
    // The closure holds its own copy of the preview, so the element can outlive the value it was
    // built from.
    return ui::component([preview = *this](ui::Scope& scope) -> ui::Element {
        const CapturePreviewActions actions { preview.model, preview.initialID,
            scope.state<std::optional<platform::UUID>>(std::nullopt), preview.close };
        // Locked for this evaluation only; the layout closure below receives copies. Without a
        // model the list is empty, which leaves the image and labels out and disables both step
        // buttons and the trash.
        auto model = preview.model.lock();
        const std::vector<Capture> captures = model ? model->liveCaptures.get() : std::vector<Capture> {};
        const bool busy = model && model->busy.get();
        const std::size_t index = actions.index(captures);
        std::optional<std::filesystem::path> file;
        // The emptiness test guards the subscript, since the index is 0 for an empty list as well.
        if (model && model->active && model->store() && !captures.empty())
            file = model->store()->root() / model->active->id.uuidString() / captures[index].filename;
        const double elapsed = model ? model->elapsed : 0;

        return ui::geometryReader([actions, captures, busy, index, file, elapsed](const ui::GeometryProxy& geometry) {
            const double width = geometry.size().width;
            const double height = geometry.size().height;
            const ui::Element::Flexible filling { .maxWidth = ui::infinity, .maxHeight = ui::infinity };

            std::vector<ui::Element> column;
            column.push_back(ui::Element().frame(std::nullopt, height * 0.035));
            if (!captures.empty()) {
                // For a height of 1000 this is min(800, 810) = 800; for 1200 it is min(1000, 972)
                // = 972. A very low panel of 100 gets min(100, 81) = 81.
                const double imageHeight = std::min(std::max(height - 200, 100.0), height * 0.81);
                // Without a file an empty element takes the same frame, so the labels and buttons
                // below keep their place.
                ui::Element image = file ? EvidenceImage { *file, 3840, 7 }.body() : ui::Element();
                // The clear fill keeps clicks on the screenshot from reaching the backdrop.
                column.push_back(image.frame(width * 0.9, imageHeight)
                                     .background(ui::color({ 0, 0, 0, 0 }))
                                     .id("screenshot"));
                column.push_back(ui::hstack({ capturePreviewLabel(timeText(captures[index], elapsed), "time"),
                                                capturePreviewLabel(std::to_string(index + 1) + " / "
                                                        + std::to_string(captures.size()),
                                                    "position") },
                    ui::VerticalAlignment::center, 8));
            }
            const auto stepButton = [](std::string title, std::string hint, bool disabled, std::function<void()> action,
                                        std::uint16_t key) {
                AppButton button;
                button.title = std::move(title);
                button.kind = AppButton::Kind::ghost;
                button.height = 28;
                button.fontSize = 12;
                button.horizontalPadding = 8;
                button.shortcutHint = std::move(hint);
                button.disabled = disabled;
                button.action = std::move(action);
                // The key is handed to body() so that it lands on the button itself, inside the
                // button's own disabled state.
                return button.body({ ui::KeyShortcut { key, 0 } }).fixedSize();
            };
            // The test for "Next" adds to the index instead of subtracting from the size, which
            // would wrap for an empty list; there 0 + 1 >= 0 disables it.
            column.push_back(ui::hstack(
                { stepButton("Prev", "\u2190", index == 0, [actions] { actions.move(-1); }, leftArrowKey).id("prev"),
                    stepButton("Next", "\u2192", index + 1 >= captures.size(), [actions] { actions.move(1); }, rightArrowKey)
                        .id("next") },
                ui::VerticalAlignment::center, 5));
            // Takes up the remaining height, so the column stays at the top instead of being
            // centred.
            column.push_back(ui::spacer(0));

            // The disabled state is applied outside the tooltip wrapper, so it covers the button
            // and its Delete shortcut together.
            auto trash = immediateHelp(OverlayCloseButton { 30, "Remove screenshot from result", "trash", false,
                                           [actions] { actions.remove(); } }
                                           .body()
                                           .keyboardShortcut({ deleteKey, 0 }),
                "Remove screenshot", "Delete")
                             .disabled(busy || captures.empty())
                             .id("trash");
            auto close = immediateHelp(
                OverlayCloseButton { 30, "Close", "close", false, [actions] { actions.finish(); } }.body().keyboardShortcut(
                    ui::KeyShortcut::cancelAction()),
                "Close preview", "Esc")
                             .id("close");
            auto controls = ui::hstack({ trash, ui::hstack({ close }, ui::VerticalAlignment::center, 6) },
                ui::VerticalAlignment::center, 12)
                                .padding(controlsInset)
                                .id("controls");

            // Listed from back to front: the backdrop must lie above the material to darken it and
            // below the column and controls so that they get their clicks first. The top trailing
            // alignment matters only to the layers smaller than the panel.
            return ui::zstack(
                { NativeMaterial { ui::Material::fullScreenUI }.body().frame(filling).id("material"),
                    ui::color({ 0, 0, 0, darkening }).onTapGesture([actions] { actions.finish(); }).frame(filling).id("backdrop"),
                    ui::vstack(std::move(column), ui::HorizontalAlignment::center, 12)
                        .foregroundColor(Design::color("--text-primary", ui::ColorScheme::dark))
                        .frame(filling)
                        .id("column"),
                    controls,
                    capturePreviewKeyOnly(deleteKey, [actions] { actions.remove(); }, "delete-key"),
                    capturePreviewKeyOnly(forwardDeleteKey, [actions] { actions.remove(); }, "forward-delete-key") },
                ui::alignment::topTrailing);
        })
            .colorScheme(ui::ColorScheme::dark);
    });
}

std::shared_ptr<ui::ViewHost> CapturePreview::makeHostView(CapturePreview preview, platform::GraphicsRect frame)
{
    auto view = makeModelViewHost(preview.model.lock(), frame, [preview] { return preview.body(); });
    // A copy of the environment, so it has to be set back after the change; its other values are
    // kept.
    auto environment = view->environment();
    environment.colorScheme = ui::ColorScheme::dark;
    view->setEnvironment(environment);
    return view;
}

} // namespace orvek
