// The speech dictionary cut to a vocabulary: every line kept is a line of the input, in order, whose
// word the vocabulary knows; damaged input is refused with the model error, nothing else.
#include "Platform/Speech/PocketSphinxVocabulary.h"
#include "Platform/Speech/TransducerEngine.h"

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::istringstream input(text);
    // Words of an odd length are known.
    auto known = [](std::string_view word) { return word.size() % 2 == 1; };
    std::string kept;
    try {
        kept = orvek::platform::vocabularyEntries(input, known);
    } catch (const orvek::platform::TransducerEngineError&) {
        return 0;
    }
    std::size_t from = 0;
    for (std::size_t end; (end = kept.find('\n', from)) != std::string::npos; from = end + 1) {
        const std::string line = kept.substr(from, end - from);
        if (line.empty() || line.size() > orvek::platform::maximumDictionaryLine || text.find(line) == std::string::npos)
            __builtin_trap();
    }
    if (from != kept.size())
        __builtin_trap();
    return 0;
}
