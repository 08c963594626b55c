/*
 * Lays out a gallery of the app's widgets in one column: the recording HUD, capsules and buttons,
 * a card and the permission guide. The model is held weakly and locked at each build; from it
 * comes the permission controller, which feeds the guide and is observed by a task, so that its
 * changes build the gallery again. The sample buttons and capsules carry empty actions.
 * makeHostView() puts the gallery into a view host with a chosen colour scheme.
 */
#include "OrvekNative/Design/WidgetPreview.h"

#include "OrvekNative/App/AppModel.h"
#include "OrvekNative/App/ModelViewHost.h"
#include "OrvekNative/Design/ActionCapsule.h"
#include "OrvekNative/Design/ActionCard.h"
#include "OrvekNative/Design/AppButton.h"
#include "OrvekNative/Design/Design.h"
#include "OrvekNative/Design/RecordingHUD.h"
#include "OrvekNative/Permissions/PermissionDragGuide.h"
#include "Platform/UI/Scope.h"

#include <cstdint>
#include <string>

namespace orvek {

namespace ui = platform::ui;

namespace {

// The gallery's push buttons: 38 high, 14-point regular, padded 16, pressing does nothing.
AppButton widgetPreviewButton(std::string title, AppButton::Kind kind, bool loading)
{
    AppButton button;
    button.title = std::move(title);
    button.kind = kind;
    button.loading = loading;
    button.height = 38;
    button.fontSize = 14;
    button.fontWeight = platform::GraphicsFont::Weight::regular;
    button.horizontalPadding = 16;
    button.action = [] {};
    return button;
}

// Level and busy are set independently, so the gallery can show an idle capsule with a level and a
// busy one at level 0.
ActionCapsule widgetPreviewCapsule(double level, bool busy)
{
    ActionCapsule capsule;
    capsule.level = level;
    capsule.busy = busy;
    capsule.stopHint = "";
    capsule.stop = [] {};
    return capsule;
}

} // namespace

ui::Element WidgetPreview::body() const
{
    return ui::component([preview = *this](ui::Scope& scope) -> ui::Element {
        const auto scheme = scope.environment().colorScheme;
        // With the model gone the controller is null, and the gallery still builds: the task
        // observes nothing and the guide gets no identity or still row.
        auto model = preview.model.lock();
        const std::shared_ptr<PermissionController> controller = model ? model->permissions : nullptr;

        // The guide redraws at every change the controller publishes: its observer bumps a state of
        // this place, for as long as the place shows this controller.
        auto published = scope.state<std::uint64_t>(0);
        // The controller's address serves as the task's key, so another controller gives another
        // key and the observation moves over to it.
        const auto key = std::to_string(reinterpret_cast<std::uintptr_t>(controller.get()));
        scope.task(key, [controller, published]() -> std::function<void()> {
            // A task must hand back a cleanup, so without a controller it returns an empty one.
            if (!controller)
                return [] {};
            // The cleanup must be copyable to fit in a std::function, so it shares the
            // subscription and keeps it alive until it is cancelled. The counter's value means
            // nothing in itself; raising it is what marks the change.
            auto subscription = std::make_shared<ui::Subscription>(
                controller->observe([published] { published.set(*published + 1); }));
            return [subscription] { subscription->cancel(); };
        });

        RecordingHUD hud;
        hud.model = preview.model;
        hud.surfaces = preview.surfaces;

        // The two "Allow" buttons differ only in their loading flag, so their ids are what tells
        // them apart.
        auto capsules = ui::hstack(
            {
                widgetPreviewCapsule(idleCapsuleLevel, false).body().id("idle-capsule"),
                widgetPreviewCapsule(0, true).body().id("busy-capsule"),
                widgetPreviewButton("Allow", AppButton::Kind::primary, false).body().id("allow"),
                widgetPreviewButton("Allow", AppButton::Kind::primary, true).body().id("allow-loading"),
            },
            ui::VerticalAlignment::center, rowSpacing);

        using Weight = platform::GraphicsFont::Weight;
        auto cardTitleText = ui::text(cardTitle, Design::font(14, Weight::medium));
        auto sampleText
            = ui::text(sampleLine, Design::font(13, Weight::light)).lineSpacing(sampleLineSpacing);
        auto cardButtons = ui::hstack({
            widgetPreviewButton("Copy result", AppButton::Kind::primary, false).body(),
            widgetPreviewButton("Copy images", AppButton::Kind::tertiary, false).body(),
        });
        // Only the width is fixed; the card's height follows its text and buttons.
        auto card = ActionCard { ui::vstack({ cardTitleText, sampleText, cardButtons },
                                     ui::HorizontalAlignment::leading, cardSpacing) }
                        .body()
                        .frame(cardWidth, std::nullopt)
                        .id("card");

        PermissionDragGuide guide;
        guide.controller = controller;
        // identity and stillRow are read afresh at each build, so the guide shows the controller's
        // values as of the latest change.
        if (controller) {
            guide.identity = controller->identity();
            guide.stillRow = controller->stillGuideRow();
        }

        // The order of the modifiers matters: the padding is applied inside the flexible frame,
        // which fills the host and holds the padded column at its top leading corner when there is
        // room to spare.
        return ui::vstack(
            {
                ui::text(heading,
                    platform::GraphicsFont { Design::textFamily, headingSize, Weight::regular, false }),
                hud.body().id("hud"),
                capsules.id("capsules"),
                card,
                guide.body().frame(guideWidth, guideHeight).id("guide"),
            },
            ui::HorizontalAlignment::leading, itemSpacing)
            .foregroundColor(Design::color("--text-primary", scheme))
            .padding(padding)
            .frame(ui::Element::Flexible { .maxWidth = ui::infinity,
                .maxHeight = ui::infinity,
                .alignment = ui::alignment::topLeading });
    });
}

// The closure keeps its own copy of the preview, and body() locks the model again at each build.
// The environment is read back, changed in its scheme alone and set again, so whatever else
// makeModelViewHost() put there is kept.
std::shared_ptr<ui::ViewHost> WidgetPreview::makeHostView(
    WidgetPreview preview, platform::GraphicsRect frame, ui::ColorScheme scheme)
{
    auto view = makeModelViewHost(preview.model.lock(), frame, [preview] { return preview.body(); });
    auto environment = view->environment();
    environment.colorScheme = scheme;
    view->setEnvironment(environment);
    return view;
}

} // namespace orvek
