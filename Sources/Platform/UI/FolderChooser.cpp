/*
 * Answers folder questions without showing anything, either from a scripted queue or as cancelled.
 * Both ways end in one helper that posts the completion to the main executor, so it does not run
 * inside choose(), and an empty completion is skipped.
 */
#include "Platform/UI/FolderChooser.h"

#include "Platform/Async/Executors.h"

#include "Platform/Async/Asio.h"

namespace orvek::platform {

namespace {

void postFolderAnswer(FolderChooser::Completion completion, std::optional<std::filesystem::path> folder)
{
    asio::post(mainExecutor(), [completion = std::move(completion), folder = std::move(folder)] {
        if (completion) {
            completion(folder);
        }
    });
}

class CancellingFolderChooser final : public FolderChooser {
public:
    void choose(const FolderQuestion&, Completion completion) override
    {
        postFolderAnswer(std::move(completion), std::nullopt);
    }
};

} // namespace

void FolderChooserModel::choose(const FolderQuestion& question, Completion completion)
{
    m_questions.push_back(question);
    // With no scripted answer left this stays empty, so the question counts as cancelled.
    std::optional<std::filesystem::path> answer;
    if (!m_answers.empty()) {
        answer = std::move(m_answers.front());
        m_answers.pop_front();
    }
    postFolderAnswer(std::move(completion), std::move(answer));
}

std::shared_ptr<FolderChooser> cancellingFolderChooser()
{
    return std::make_shared<CancellingFolderChooser>();
}

} // namespace orvek::platform
