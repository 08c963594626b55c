/*
 * Keeps alerts as records in two parallel lists, what was shown and its completion, so that a test
 * can play the user. present() appends to both; close() and answer() mark a record as closed
 * without erasing it, so an index stays valid in both lists.
 */
#include "Platform/UI/AlertPresenter.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace orvek::platform {

AlertPresenter::Token AlertPresenterModel::present(
    const std::shared_ptr<Panel>& panel, const Alert& alert, Completion completion)
{
    const Token token = m_next++;
    m_shown.push_back({ token, panel, alert });
    m_completions.push_back(std::move(completion));
    return token;
}

void AlertPresenterModel::close(Token token)
{
    for (std::size_t index = 0; index < m_shown.size(); ++index) {
        if (m_shown[index].token == token && m_shown[index].open) {
            m_shown[index].open = false;
            m_shown[index].closedByCode = true;
            m_completions[index] = nullptr;
        }
    }
}

std::vector<AlertPresenterModel::Shown> AlertPresenterModel::open() const
{
    std::vector<Shown> result;
    std::copy_if(
        m_shown.begin(), m_shown.end(), std::back_inserter(result), [](const Shown& s) { return s.open; });
    return result;
}

bool AlertPresenterModel::answer(std::optional<std::size_t> button)
{
    for (std::size_t index = m_shown.size(); index-- > 0;) {
        auto& shown = m_shown[index];
        if (!shown.open)
            continue;
        // With two buttons, index 2 is refused and the alert stays open.
        if (button && *button >= shown.alert.buttons.size())
            return false;
        // Marked closed before the completion runs, so an answer() made from inside it reaches the
        // next open alert, not this one.
        shown.open = false;
        // The completion may present or close alerts, which grows the lists: take it out first.
        auto completion = std::exchange(m_completions[index], nullptr);
        if (completion)
            completion(button);
        return true;
    }
    return false;
}

} // namespace orvek::platform
