#pragma once

// Cuts a shortcut description ("⌃⇧C", "⌥ ×2", "Enter", "Left Option", "KeyK") into the labels of
// its key caps, in reading order: key names of the table below become their symbols, every
// modifier or special-key symbol is a cap of its own, the text between them (trimmed) one cap, and
// a double tap ("×2") repeats the whole list once. A modifier's cap shows the name a PC keyboard
// prints on the key (Ctrl, Alt, Shift, Super, Fn: "⌃⇧C" reads Ctrl Shift C, "Left Option" Alt);
// the descriptions themselves, as stored and compared, keep their symbols.
//
// One parser for every keycap row: the shortcut keycaps (CompactShortcutKeycaps), tooltips and the
// drawing overlay's finishing hint.
//
// Pure; any thread.

#include <string>
#include <string_view>
#include <vector>

namespace orvek {

struct ShortcutKeyTokens {
    [[nodiscard]] static std::vector<std::string> parse(std::string_view description);
};

} // namespace orvek
