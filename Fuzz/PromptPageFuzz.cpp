// The prompt page made from Markdown text: its opening comment ends where the page's head begins
// (nothing inside ends it earlier), and every image source is either quoted without a quotation
// mark inside or unquoted and ended by the tag's ">".

#include "CaptureCore/Session/Output.h"
#include "FuzzCheck.h"

using namespace orvek;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string page = Output::html(std::string(fuzz::text(data, size)));
    std::size_t head = page.find("<meta charset=utf-8>");
    fuzz::check(head != std::string::npos, "the page has its head");
    // Only the comment matters: after the head, "-->" and "--!>" are plain text of the page.
    if (page.starts_with("<!--"))
        fuzz::check(page.find("-->") + 4 == head && page.find("--!>") > head,
            "the status comment ends right before the head");

    for (std::size_t at = page.find("<img src=", head); at != std::string::npos; at = page.find("<img src=", at + 1)) {
        std::size_t value = at + 9;
        if (page.compare(value, 5, "https") == 0 && page.compare(at - 8, 8, "<header>") == 0)
            continue; // the logo
        if (page[value] == '"') {
            std::size_t close = page.find('"', value + 1);
            fuzz::check(close != std::string::npos && page[close + 1] == '>', "a quoted source closes the tag");
        } else {
            std::size_t end = page.find_first_of(" \t\n\f\r\"'=<>`", value);
            fuzz::check(end != std::string::npos && end > value && page[end] == '>',
                "an unquoted source runs to the tag's end");
        }
    }
    return 0;
}
