/*
 * Serialises the library's start-up and shutdown behind one process-wide mutex and strips numbered
 * pronunciation suffixes from words.
 */
#include "Platform/Speech/PocketSphinxLibrary.h"

#include <sphinxbase/err.h>

namespace orvek::platform {

std::unique_lock<std::mutex> pocketSphinxLifecycle()
{
    static std::mutex mutex;
    std::unique_lock lock(mutex);
    static std::once_flag quiet;
    // Runs with the lock already held, so the log is off before the first caller touches the
    // library.
    std::call_once(quiet, [] { err_set_logfp(nullptr); });
    return lock;
}

std::string_view withoutPronunciationMark(std::string_view word)
{
    if (word.size() < 3 || word.back() != ')')
        return word;
    const auto open = word.rfind('(');
    // "(2)" and "a()" stay whole.
    if (open == std::string_view::npos || open == 0 || open + 2 >= word.size())
        return word;
    for (auto digit = open + 1; digit + 1 < word.size(); ++digit) {
        if (word[digit] < '0' || word[digit] > '9')
            return word;
    }
    return word.substr(0, open);
}

} // namespace orvek::platform
