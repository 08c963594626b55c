#pragma once

// Font files made available to this process only (fontconfig's application fonts), and what
// fontconfig resolves a family to.
//
// registerApplicationFont() adds one file to the current fontconfig configuration for the life of
// the process and makes the calling thread's Pango font map see it, so that text drawn afterwards
// (GraphicsContext, TextMeasurer) can use the file's families. Register before the first text is
// set: a font map of another thread that already exists keeps what it had.
//
// Main loop only (fontconfig's configuration is process-wide and is not changed from elsewhere).

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace orvek::platform::fonts {

// Registers `file` for this process. False when fontconfig refuses it (missing, not a font).
bool registerApplicationFont(const std::filesystem::path& file);
// Withdraws every font registered for this process (tests start from none).
void clearApplicationFonts();

// The files registered for this process so far, in fontconfig's order.
[[nodiscard]] std::vector<std::filesystem::path> applicationFontFiles();

// The family names `file` declares (as fc-scan prints them; a variable font's named instances
// add no families of their own), without repeats; empty when the file is not a font.
[[nodiscard]] std::vector<std::string> familiesInFile(const std::filesystem::path& file);

// The file fontconfig chooses for `family` at a CSS weight (100...900), when some installed or
// registered font has exactly that family (compared without regard to case); none when fontconfig
// would substitute another family. Answers are kept until the process's fonts change, since views
// ask at every rebuild and a fontconfig match is not cheap.
[[nodiscard]] std::optional<std::filesystem::path> fileForFamily(const std::string& family, int weight = 400);

} // namespace orvek::platform::fonts
