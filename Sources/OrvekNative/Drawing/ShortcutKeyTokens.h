#pragma once

// Cuts a shortcut description ("⌃⇧C", "⌥ ×2", "Enter", "Left Option", "KeyK") into the labels of
// its key caps, in reading order: key names of the table below become their symbols, every
// modifier or special-key symbol is a cap of its own, the text between them (trimmed) one cap, and
// a double tap ("×2") repeats the whole list once.
//
// The global shortcuts subsystem owns this parser; this is its body for the drawing overlay's
// finishing hint until that subsystem brings its own, which then replaces it.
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
