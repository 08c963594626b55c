/*
 * Answers picture requests from a scripted list. The constructor sorts the list by start, and the
 * lookup walks it assuming that order.
 */
#include "Platform/Movie/MoviePlayerModel.h"

#include <algorithm>

namespace orvek::platform {

ScriptedMoviePlayer::ScriptedMoviePlayer(double duration, std::vector<Picture> pictures, std::shared_ptr<const Clock> clock)
    : MoviePlayer(std::move(clock))
    , m_duration(duration)
    , m_pictures(std::move(pictures))
{
    std::stable_sort(m_pictures.begin(), m_pictures.end(),
        [](const Picture& a, const Picture& b) { return a.start < b.start; });
}

double ScriptedMoviePlayer::currentTime()
{
    return forcedTime ? *forcedTime : MoviePlayer::currentTime();
}

images::SharedImage ScriptedMoviePlayer::imageAt(double seconds)
{
    if (m_pictures.empty())
        return nullptr;
    // Begins at the first picture, so an early time still shows one: with starts 1 and 3, time 0.5
    // gives the first, 3 the second.
    const Picture* shown = &m_pictures.front();
    for (const Picture& picture : m_pictures) {
        if (picture.start <= seconds)
            shown = &picture;
    }
    return shown->image;
}

} // namespace orvek::platform
