#pragma once

// What every user of the PocketSphinx library in this process shares.
//
// pocketSphinxLifecycle() is held while a decoder or a model of the library starts or shuts down:
// those touch state of the whole process and run one at a time (decoding needs no such care: each
// decoder keeps its own state). The first call sends the library's log nowhere; its log-file option
// would instead close and reopen one log stream of the process at every start, under the feet of
// decoders writing to it.
//
// withoutPronunciationMark() is the word of a dictionary entry: "read(2)", the second
// pronunciation of "read", is "read"; a parenthesis that holds anything but digits is part of the
// word.

#include <mutex>
#include <string_view>

namespace orvek::platform {

[[nodiscard]] std::unique_lock<std::mutex> pocketSphinxLifecycle();

[[nodiscard]] std::string_view withoutPronunciationMark(std::string_view word);

} // namespace orvek::platform
