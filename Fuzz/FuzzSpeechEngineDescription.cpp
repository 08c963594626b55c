// Parses arbitrary bytes as a speech model description: it must either parse into a description
// that names an engine or throw SpeechModelFolderError.

#include "FuzzCheck.h"
#include "Platform/Speech/SpeechEngineDescription.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    try {
        auto description = orvek::platform::parseEngineDescription(std::string_view(reinterpret_cast<const char*>(data), size));
        orvek::fuzz::check(!description.engine.empty(), "a parsed description names an engine");
        auto again = orvek::platform::parseEngineDescription(orvek::platform::writeEngineDescription(description));
        orvek::fuzz::check(again == description, "a written description reads back the same");
    } catch (const orvek::platform::SpeechModelFolderError&) {
    }
    return 0;
}
