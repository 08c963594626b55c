#pragma once

// Showing an alert attached to a panel: a title, a message and its buttons (the first one is the
// default, answering Return). The alert later ends with the index of the button pressed, or with
// no button when it was dismissed otherwise (Escape, its window closed, its parent gone). Code may
// end an alert itself with close() (for instance when what it says no longer holds); such an
// alert reports nothing.
//
// The completion runs at most once, on the main loop, never inside present() or close(), and
// never after close() of its alert.
//
// Back ends: AlertPresenterModel (tests: records what is shown and answers it), and the GTK
// dialog of a process with a display (Platform/UIGtk/GtkAlertPresenter.h).
//
// Executors: main loop.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvek::platform {

class Panel;

struct Alert {
    std::string title;
    std::string message;
    std::vector<std::string> buttons; // left to right as read; the first is the default
    bool operator==(const Alert&) const = default;
};

class AlertPresenter {
public:
    // The index into Alert::buttons of the button that ended the alert; none when dismissed.
    using Completion = std::function<void(std::optional<std::size_t> button)>;
    // Names one presented alert (never 0).
    using Token = std::uint64_t;

    virtual ~AlertPresenter() = default;
    // Shows `alert` modal to `panel`.
    virtual Token present(const std::shared_ptr<Panel>& panel, const Alert& alert, Completion completion) = 0;
    // Ends the alert without a completion; nothing when it already ended.
    virtual void close(Token token) = 0;
};

// Records every alert presented; tests answer the open ones as the user would. The completion of
// an answer runs inside answer().
class AlertPresenterModel final : public AlertPresenter {
public:
    struct Shown {
        Token token = 0;
        std::weak_ptr<Panel> panel;
        Alert alert;
        bool open = true; // false once answered or closed
        bool closedByCode = false;
    };

    Token present(const std::shared_ptr<Panel>& panel, const Alert& alert, Completion completion) override;
    void close(Token token) override;

    // Every alert presented, oldest first.
    [[nodiscard]] const std::vector<Shown>& shown() const { return m_shown; }
    // The alerts still open.
    [[nodiscard]] std::vector<Shown> open() const;
    // Ends the most recently presented open alert with `button` (none: dismissed, as Escape or the
    // window's close button do). False when no alert is open or the button does not exist.
    bool answer(std::optional<std::size_t> button);

private:
    std::vector<Shown> m_shown;
    std::vector<Completion> m_completions; // beside m_shown
    Token m_next = 1;
};

} // namespace orvek::platform
