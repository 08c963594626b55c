/*
 * Adds font files to fontconfig's current configuration and answers which file serves a family.
 * Lookups go through a process-wide cache in front of the real match, and the cache has no lock,
 * so calls must stay on one thread. Both functions that change the configuration do so first and
 * then call fontsChanged(), which empties the cache and notifies Pango; a new way of changing
 * fonts must keep that order, or old answers survive. Listing the families in a file reads the
 * file directly and needs no registration.
 */
#include "Platform/Graphics/FontRegistry.h"

#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>

#include <algorithm>
#include <map>
#include <memory>
#include <strings.h>
#include <utility>

namespace orvek::platform::fonts {

namespace {

struct PatternFree {
    void operator()(FcPattern* pattern) const { FcPatternDestroy(pattern); }
};
using FontPattern = std::unique_ptr<FcPattern, PatternFree>;

struct FontSetFree {
    void operator()(FcFontSet* set) const { FcFontSetDestroy(set); }
};

// A pattern may hold several family names, read by index until fontconfig reports no further
// value. The strings belong to the pattern, so they are copied.
std::vector<std::string> fontFamiliesOf(const FcPattern* pattern)
{
    std::vector<std::string> families;
    FcChar8* value = nullptr;
    for (int index = 0; FcPatternGetString(pattern, FC_FAMILY, index, &value) == FcResultMatch; ++index) {
        families.emplace_back(reinterpret_cast<const char*>(value));
    }
    return families;
}

// fileForFamily()'s answers by (family, weight), dropped whenever the process's fonts change.
std::map<std::pair<std::string, int>, std::optional<std::filesystem::path>>& familyAnswers()
{
    static std::map<std::pair<std::string, int>, std::optional<std::filesystem::path>> answers;
    return answers;
}

void fontsChanged()
{
    familyAnswers().clear();
    // Pango's font map caches fontconfig's answers too; a map told the configuration changed asks
    // again, and so sees the change.
    auto* map = pango_cairo_font_map_get_default();
    // Pango's default map can come from a backend other than fontconfig, for which the cast would
    // be invalid.
    if (PANGO_IS_FC_FONT_MAP(map))
        pango_fc_font_map_config_changed(PANGO_FC_FONT_MAP(map));
}

// Fontconfig normally returns its nearest font even when the family is absent, so a match alone
// proves nothing. The file is returned only if one of the matched font's own family names equals
// the requested one; a substitute gives nothing.
std::optional<std::filesystem::path> matchFamily(const std::string& family, int weight)
{
    FontPattern pattern(FcPatternCreate());
    FcPatternAddString(pattern.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    // Converts the CSS scale to fontconfig's own, on which 400 is 80; a weight of 950 is first
    // clamped to 900.
    FcPatternAddInteger(pattern.get(), FC_WEIGHT, FcWeightFromOpenType(std::clamp(weight, 100, 900)));
    // FcFontMatch expects both substitutions to have been applied: the configuration's rules
    // first, then defaults for properties still unset.
    FcConfigSubstitute(nullptr, pattern.get(), FcMatchPattern);
    FcDefaultSubstitute(pattern.get());
    FcResult result = FcResultNoMatch;
    FontPattern match(FcFontMatch(nullptr, pattern.get(), &result));
    if (!match)
        return std::nullopt;
    const auto families = fontFamiliesOf(match.get());
    const bool same = std::any_of(families.begin(), families.end(),
        [&](const std::string& name) { return ::strcasecmp(name.c_str(), family.c_str()) == 0; });
    FcChar8* file = nullptr;
    if (!same || FcPatternGetString(match.get(), FC_FILE, 0, &file) != FcResultMatch)
        return std::nullopt;
    return std::filesystem::path(reinterpret_cast<const char*>(file));
}

} // namespace

// A null configuration means the current one. When the file is refused, nothing has changed and
// the cached answers are kept.
bool registerApplicationFont(const std::filesystem::path& file)
{
    if (!FcConfigAppFontAddFile(nullptr, reinterpret_cast<const FcChar8*>(file.c_str())))
        return false;
    fontsChanged();
    return true;
}

void clearApplicationFonts()
{
    FcConfigAppFontClear(nullptr);
    fontsChanged();
}

std::vector<std::filesystem::path> applicationFontFiles()
{
    std::vector<std::filesystem::path> files;
    // This set belongs to the configuration and must not be freed here, unlike the one
    // familiesInFile() creates.
    FcFontSet* set = FcConfigGetFonts(FcConfigGetCurrent(), FcSetApplication);
    if (!set)
        return files;
    for (int index = 0; index < set->nfont; ++index) {
        FcChar8* file = nullptr;
        if (FcPatternGetString(set->fonts[index], FC_FILE, 0, &file) != FcResultMatch)
            continue;
        std::filesystem::path path(reinterpret_cast<const char*>(file));
        // A file with several faces appears once per face.
        if (std::find(files.begin(), files.end(), path) == files.end())
            files.push_back(std::move(path));
    }
    return files;
}

std::vector<std::string> familiesInFile(const std::filesystem::path& file)
{
    std::vector<std::string> families;
    std::unique_ptr<FcFontSet, FontSetFree> set(FcFontSetCreate());
    // The -1 asks for every face and named instance, so one family can turn up many times; the
    // loop keeps its first occurrence and the order. A file that yields no patterns leaves the
    // set, and so the result, empty.
    FcFreeTypeQueryAll(reinterpret_cast<const FcChar8*>(file.c_str()), -1, nullptr, nullptr, set.get());
    for (int index = 0; index < set->nfont; ++index) {
        for (auto& family : fontFamiliesOf(set->fonts[index])) {
            if (std::find(families.begin(), families.end(), family) == families.end())
                families.push_back(std::move(family));
        }
    }
    return families;
}

std::optional<std::filesystem::path> fileForFamily(const std::string& family, int weight)
{
    auto& answers = familyAnswers();
    const auto key = std::make_pair(family, weight);
    // An empty answer is stored too, so an absent family is matched only once until the fonts
    // change. The key holds the name and weight as given: "Arial" and "arial" take separate
    // entries.
    if (auto found = answers.find(key); found != answers.end())
        return found->second;
    auto answer = matchFamily(family, weight);
    answers.emplace(key, answer);
    return answer;
}

} // namespace orvek::platform::fonts
