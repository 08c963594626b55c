// The Electron back end's standard input: bytes cut into lines with the buffer limit, each line
// read as a request or a network response, and a request's value read in every form a method takes.
#include "FuzzCheck.h"
#include "OrvekNative/Bridge/ElectronProtocol.h"
#include "OrvekNative/Bridge/ElectronRequest.h"
#include "Platform/UUID/UUID.h"
#include "Platform/Process/LineReader.h"

#include <algorithm>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using orvek::fuzz::check;
    // A small limit so that overflow is reached; chunks of varying size as a pipe delivers them.
    orvek::platform::LineBuffer buffer(4096);
    std::size_t offset = 0;
    std::size_t chunk = 1;
    while (offset < size) {
        auto length = std::min(chunk, size - offset);
        if (!buffer.append(std::span<const char>(reinterpret_cast<const char*>(data) + offset, length))) {
            break;
        }
        check(buffer.size() <= 4096, "the buffer stays within its limit");
        offset += length;
        chunk = chunk * 3 % 997 + 1;
        while (auto line = buffer.nextLine()) {
            check(line->find('\n') == std::string::npos, "a line holds no line feed");
            auto input = orvek::ElectronInputLine::parse(*line);
            if (input.kind == orvek::ElectronInputLine::Kind::request) {
                check(input.id >= 1, "a request's id is at least 1");
                check(input.message.is_object(), "a request is an object");
                orvek::ElectronRequest request(input.value);
                check(!request.value() || !request.value()->is_null(), "null reads as no value");
                check(request.object().is_object(), "the request object is an object");
                check(!request.integer() || request.number(), "an integer is a number");
                check(!request.boolean() || !request.number(), "a boolean is no number");
                for (const auto& text : { request.string(), request.string("sessionID") }) {
                    if (auto id = text ? orvek::platform::UUID::fromString(*text) : std::nullopt) {
                        check(orvek::platform::UUID::fromString(id->uuidString()) == id, "an identifier reads back");
                    }
                }
            }
        }
    }
    return 0;
}
