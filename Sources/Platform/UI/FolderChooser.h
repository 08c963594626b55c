#pragma once

// Asking the user for a folder: a chooser shows its question (a prompt for the accept button, a
// message, the folder it starts in, whether new folders may be made) and later answers with the
// chosen folder, or nothing when the user cancelled. The answer always arrives asynchronously on
// the main loop, never inside choose().
//
// Back ends: FolderChooserModel (tests script the answers), cancellingFolderChooser() (no display:
// every question is cancelled).
//
// Executors: main loop.

#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvek::platform {

struct FolderQuestion {
    std::string prompt; // the accept button's label
    std::string message;
    std::filesystem::path directory; // where the chooser starts
    bool canCreateDirectories = false;
    bool operator==(const FolderQuestion&) const = default;
};

class FolderChooser {
public:
    using Completion = std::function<void(std::optional<std::filesystem::path> folder)>;
    virtual ~FolderChooser() = default;
    // Shows the question; `completion` runs once, later, on the main loop.
    virtual void choose(const FolderQuestion& question, Completion completion) = 0;
};

// Answers every question with the next scripted answer (nothing: cancelled), posted to the main
// loop; records the questions asked.
class FolderChooserModel final : public FolderChooser {
public:
    void choose(const FolderQuestion& question, Completion completion) override;
    void addAnswer(std::optional<std::filesystem::path> folder) { m_answers.push_back(std::move(folder)); }
    [[nodiscard]] const std::vector<FolderQuestion>& questions() const { return m_questions; }

private:
    std::deque<std::optional<std::filesystem::path>> m_answers;
    std::vector<FolderQuestion> m_questions;
};

// A chooser for a process without a display: every question is answered cancelled.
[[nodiscard]] std::shared_ptr<FolderChooser> cancellingFolderChooser();

} // namespace orvek::platform
