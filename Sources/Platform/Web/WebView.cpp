/*
 * Copies of a reply share one State, so an answer given through one copy shows in the others, and
 * the first answer uses up the delivery function.
 */
#include "Platform/Web/WebView.h"

#include <cassert>
#include <utility>

namespace orvek::platform::web {

struct ScriptReply::State {
    Deliver deliver;
    bool answered = false;
};

ScriptReply::ScriptReply(Deliver deliver)
    : m_state(std::make_shared<State>())
{
    m_state->deliver = std::move(deliver);
}

void ScriptReply::reply(ScriptValue value) const
{
    answer({ std::move(value), std::nullopt });
}

void ScriptReply::fail(std::string message) const
{
    answer({ std::nullopt, std::move(message) });
}

bool ScriptReply::isAnswered() const
{
    return m_state->answered;
}

void ScriptReply::answer(Answer answer) const
{
    assert(!m_state->answered && "a script message is answered once");
    if (m_state->answered)
        return;
    // Set before delivering, so a delivery function that looks at the reply finds it answered.
    m_state->answered = true;
    if (auto deliver = std::exchange(m_state->deliver, nullptr))
        deliver(std::move(answer));
}

} // namespace orvek::platform::web
