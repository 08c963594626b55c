/*
 * Turns token names into colours and weights into fonts, and registers the shipped font files. A
 * colour request copies the scheme's palette, writes the overrides into it, follows references
 * from value to value and parses the text it ends on. Nothing along that path reports a malformed
 * value; it comes out as clear. Fonts are only described here, by family and weight, so the files
 * must be registered before drawing can find the shipped faces.
 */
#include "OrvekNative/Design/Design.h"

#include "OrvekNative/Design/OrvekTokens.h"
#include "OrvekNative/Shell/AppIdentity.h"
#include "Platform/Files/FileSystem.h"
#include "Platform/Graphics/FontRegistry.h"

#include <charconv>
#include <cstdint>
#include <optional>
#include <vector>

namespace orvek {

namespace {

using platform::GraphicsColor;

constexpr GraphicsColor designClear { 0, 0, 0, 0 };
// Passes through the same parser as the table's values, so a missing name shows as opaque black
// while a malformed value shows as clear.
constexpr std::string_view designMissingValue = "#000000";
// A fixed bound, so tokens that refer to each other in a circle cannot loop forever; they end as
// an unresolved "var(" text.
constexpr int designReferenceSteps = 8;

struct DesignOverride {
    std::string_view name;
    std::string_view dark;
    std::string_view light;
};

constexpr DesignOverride designOverrides[] = {
    { "--accent", "#3bac5f", "#3bac5f" },
    { "--accent-hover", "#4be47c", "#4be47c" },
    { "--button-primary-fg", "#ffffff", "#ffffff" },
    { "--button-brand-outline-fg", "#3bac5f", "#426900" },
};

// A hexadecimal colour's digits as one unsigned 32-bit number (an optional leading "+", as the
// number reading of the table's source allows); none when empty, not hexadecimal or too large.
std::optional<std::uint32_t> designHexNumber(std::string_view digits)
{
    // from_chars accepts no plus sign. Only one is removed, so "++1" is still rejected.
    if (!digits.empty() && digits.front() == '+')
        digits.remove_prefix(1);
    if (digits.empty())
        return std::nullopt;
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
    // Both tests are needed: the error covers text without digits and numbers beyond 32 bits,
    // while the end pointer catches leftovers, as in "12g", where reading stops at the "g".
    if (error != std::errc() || end != digits.data() + digits.size())
        return std::nullopt;
    return value;
}

std::string_view designTrimmed(std::string_view text)
{
    const auto first = text.find_first_not_of(" \t");
    // Text of blanks only becomes empty, which the number reading then rejects.
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// A whole piece read as a decimal floating-point number; none when any of it is left over.
std::optional<double> designDecimal(std::string_view piece)
{
    // from_chars takes no leading "+"; a single one is allowed (not before another sign).
    if (!piece.empty() && piece.front() == '+') {
        piece.remove_prefix(1);
        // Without this test "+-5" would lose its plus sign and be read as -5.
        if (!piece.empty() && (piece.front() == '+' || piece.front() == '-'))
            return std::nullopt;
    }
    if (piece.empty())
        return std::nullopt;
    double value = 0;
    const auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
    if (error != std::errc() || end != piece.data() + piece.size())
        return std::nullopt;
    return value;
}

GraphicsColor designParsedColor(std::string_view value)
{
    if (value == "transparent")
        return designClear;
    if (value.starts_with("#")) {
        if (auto number = designHexNumber(value.substr(1))) {
            // "#3bac5f" splits into 59, 172 and 95, about 0.231, 0.675 and 0.373. The masks drop
            // anything above the low 24 bits, so "#ff3bac5f" is the same opaque colour.
            return { double((*number >> 16) & 0xff) / 255, double((*number >> 8) & 0xff) / 255,
                double(*number & 0xff) / 255, 1 };
        }
    }
    if (value.starts_with("rgba(")) {
        auto inner = value.substr(5);
        // Drops the closing bracket without looking at it. The check is for a value of just
        // "rgba(", where removing a character from an empty view would be undefined.
        if (!inner.empty())
            inner.remove_suffix(1);
        std::vector<double> numbers;
        std::size_t start = 0;
        // The bound includes the size itself: after a trailing comma start equals it, substr still
        // allows that, and the empty piece ends the loop.
        while (start <= inner.size()) {
            const auto comma = inner.find(',', start);
            const auto piece = inner.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
            // Empty and unreadable pieces are skipped without holding a place, so "1,,2,3,0.5"
            // still yields four numbers, while "1,2,3,x" yields three and ends as clear.
            if (!piece.empty()) {
                if (auto number = designDecimal(designTrimmed(piece)))
                    numbers.push_back(*number);
            }
            if (comma == std::string_view::npos)
                break;
            start = comma + 1;
        }
        // Only the channels are scaled: "rgba(255, 0, 0, 0.5)" gives 1, 0, 0 and 0.5.
        if (numbers.size() == 4)
            return { numbers[0] / 255, numbers[1] / 255, numbers[2] / 255, numbers[3] };
    }
    return designClear;
}

// The face named `face`, asked of Pango as the text family at the CSS weight of that face.
DesignFont designFontFace(double size, const char* face, int cssWeight)
{
    DesignFont font;
    font.family = Design::textFamily;
    font.size = size;
    font.weight = platform::GraphicsFont::Weight(cssWeight);
    font.face = face;
    return font;
}

} // namespace

platform::GraphicsColor Design::color(std::string_view name, ColorScheme scheme)
{
    // The lookup by scheme throws if the table has no palette under that name. Each call copies a
    // whole palette, a cost the two accents avoid by being kept.
    const auto& palettes = OrvekTokens::palettes();
    // A working copy: the overrides never reach the stored table.
    auto palette = palettes.at(scheme == ColorScheme::dark ? "dark" : "light");
    // Replaces or adds, so an override holds even for a name the table lacks.
    for (const auto& entry : designOverrides)
        palette.insert_or_assign(std::string(entry.name), std::string(scheme == ColorScheme::dark ? entry.dark : entry.light));
    return resolve(name, palette);
}

platform::GraphicsColor Design::resolve(std::string_view name, const OrvekTokens::Palette& palette)
{
    const auto lookUp = [&](std::string_view key) -> std::string {
        const auto found = palette.find(key);
        return found == palette.end() ? std::string(designMissingValue) : found->second;
    };
    auto value = lookUp(name);
    for (int step = 0; step < designReferenceSteps; ++step) {
        // Once a value is no longer a reference the remaining steps leave it as it is.
        if (!value.starts_with("var("))
            continue;
        // A view into value's own characters. The assignment below is sound because lookUp returns
        // a separate string before value is overwritten.
        std::string_view reference(value);
        reference.remove_prefix(4);
        if (!reference.empty())
            reference.remove_suffix(1);
        value = lookUp(reference);
    }
    return designParsedColor(value);
}

const platform::GraphicsColor& Design::accent()
{
    // Initialised on the first call, which the language makes safe across threads, and then shared
    // by reference.
    static const auto value = color("--accent", ColorScheme::dark);
    return value;
}

const platform::GraphicsColor& Design::accentHover()
{
    static const auto value = color("--accent-hover", ColorScheme::dark);
    return value;
}

DesignFont Design::font(double size, platform::GraphicsFont::Weight weight)
{
    using Weight = platform::GraphicsFont::Weight;
    if (weight == Weight::medium)
        return designFontFace(size, "Inter-Medium", 500);
    // Bold has no face of its own and shares the semibold one at 600.
    if (weight == Weight::semibold || weight == Weight::bold)
        return designFontFace(size, "Inter-SemiBold", 600);
    if (weight == Weight::regular)
        return designFontFace(size, "Inter-Regular", 400);
    // Light and every weight not named above end here.
    return designFontFace(size, "Inter-Light", 300);
}

void Design::registerFonts()
{
    registerFonts(platform::Bundle::main());
}

void Design::registerFonts(const platform::Bundle& mainBundle)
{
    const auto resources = AppIdentity::ownerBundle(mainBundle).resourceFolder();
    if (!resources)
        return;
    std::vector<std::filesystem::path> entries;
    try {
        entries = platform::files::contentsOfDirectory(*resources / "Fonts");
    } catch (const std::exception&) {
        // No fonts folder: views draw with the faces the system has.
        return;
    }
    for (const auto& entry : entries) {
        // The extension includes its dot and is compared by case, so "A.TTF" is passed over. The
        // registration's result is dropped, so a failure it returns does not stop the rest.
        if (entry.extension() == ".ttf")
            (void)platform::fonts::registerApplicationFont(entry);
    }
}

} // namespace orvek
