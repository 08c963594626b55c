/*
 * Rewrites a description until its named keys are single symbols, then scans it once and cuts it
 * into caps. Replacing the names first means the scan has to tell apart just symbols and plain
 * text. keyboardName() turns modifier symbols into their printed names as a cap is stored; the
 * doubling mark is noted, removed and applied at the end.
 */
#include "OrvekNative/Drawing/ShortcutKeyTokens.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

namespace orvek {

namespace {

// Key names and their symbols; the order matters ("Escape" before "Esc").
constexpr std::array<std::pair<std::string_view, std::string_view>, 9> keyNames { {
    { "Option", "\u2325" },
    { "Command", "\u2318" },
    { "Control", "\u2303" },
    { "Shift", "\u21E7" },
    { "Delete", "\u232B" },
    { "Escape", "\u238B" },
    { "Esc", "\u238B" },
    { "Enter", "\u21A9" },
    { "Space", "\u2423" },
} };

// The characters that always form a cap of their own.
constexpr std::array<std::string_view, 10> symbols { "\u2303", "\u2325", "\u21E7", "\u2318", "\u232B", "\u238B", "\u21A9",
    "\u2423", "\u2190", "\u2192" };

// What a cap shows for a modifier symbol: the name a PC keyboard prints on the key. Option is the
// Alt key and Command the Super key, as the shortcuts use them; the descriptions keep the symbols.
constexpr std::array<std::pair<std::string_view, std::string_view>, 5> keyboardNames { {
    { "\u2303", "Ctrl" },
    { "\u2325", "Alt" },
    { "\u21E7", "Shift" },
    { "\u2318", "Super" },
    { "fn", "Fn" },
} };

// Lower case is compared as well, so "FN" and "fn" both give "Fn"; a token not in the table comes
// back with its own case.
std::string keyboardName(std::string token)
{
    std::string lowered = token;
    std::transform(lowered.begin(), lowered.end(), lowered.begin(),
        [](unsigned char c) { return char(std::tolower(c)); });
    for (const auto& [symbol, name] : keyboardNames) {
        if (token == symbol || lowered == symbol)
            return std::string(name);
    }
    return token;
}

constexpr std::string_view doubleTap = "\u00D72";
constexpr std::string_view whiteSpace = " \t\n\r\v\f";

std::string trimmed(std::string_view text)
{
    const auto first = text.find_first_not_of(whiteSpace);
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(whiteSpace);
    return std::string(text.substr(first, last - first + 1));
}

// The search resumes after the inserted text, so a replacement is not searched again. `what` must
// not be empty: it would match everywhere and the loop would not end.
void replaceAll(std::string& text, std::string_view what, std::string_view with)
{
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
}

} // namespace

std::vector<std::string> ShortcutKeyTokens::parse(std::string_view description)
{
    std::string text = trimmed(description);
    const bool doubled = text.find(doubleTap) != std::string::npos;
    replaceAll(text, doubleTap, "");
    for (const auto& [name, symbol] : keyNames) {
        // Sided names go before the plain one; otherwise "Left Option" would keep "Left" as a cap
        // of its own.
        replaceAll(text, "Left " + std::string(name), symbol);
        replaceAll(text, "Right " + std::string(name), symbol);
        replaceAll(text, name, symbol);
    }
    replaceAll(text, "Key", "");

    std::vector<std::string> tokens;
    std::string run;
    auto endRun = [&] {
        if (auto token = trimmed(run); !token.empty())
            tokens.push_back(keyboardName(std::move(token)));
        run.clear();
    };
    // Steps by bytes: a symbol advances by its whole UTF-8 length, other text by one byte gathered
    // in `run`. "⌃⇧C" gives Ctrl, Shift and then C from the final endRun().
    for (std::size_t at = 0; at < text.size();) {
        const std::string_view rest = std::string_view(text).substr(at);
        const auto symbol = std::find_if(symbols.begin(), symbols.end(), [&](auto s) { return rest.starts_with(s); });
        if (symbol != symbols.end()) {
            endRun();
            tokens.push_back(keyboardName(std::string(*symbol)));
            at += symbol->size();
        } else {
            run += text[at++];
        }
    }
    endRun();
    if (doubled) {
        // A copy, because a vector's insert() may not take a range of the vector itself.
        const auto once = tokens;
        tokens.insert(tokens.end(), once.begin(), once.end());
    }
    return tokens;
}

} // namespace orvek
