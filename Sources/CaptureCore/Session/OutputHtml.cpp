// Output::html: the prompt page of an export folder, made from the Markdown prompt.

#include "CaptureCore/Session/Output.h"
#include "Platform/Text/Text.h"

#include <string_view>

namespace orvek {

namespace {

// The product's logo, shown in the page header.
constexpr std::string_view logoAddress = "https://orvek.ai/logo.png";

constexpr std::string_view head
    = "<meta charset=utf-8><style>:root{color-scheme:light dark;--b:light-dark(#faf9f6,#1c1c1b);"
      "--l:light-dark(#0002,#fff2);--g:light-dark(#21924a,#3ecf74)}body{font:16px/1.8 system-ui;"
      "max-width:44em;margin:auto;padding:3em "
      "1.2em;background:var(--b);color:light-dark(#1b1b1ae0,#f7f5f1d0)}"
      "@media(prefers-color-scheme:light){header img{filter:invert(1) "
      "hue-rotate(180deg)}}h2,summary{font:500 "
      "12px system-ui;letter-spacing:.1em;text-transform:uppercase;opacity:.55}h2{margin:3em 0 "
      "2em}h3{font:500 "
      "13px system-ui;display:inline-block;padding:4px 12px;border-radius:99px;background:#3ecf7422;"
      "color:var(--g);margin:1.6em 0 1em}details{margin:2em 0}p{margin:1.8em 0}img{max-width:100%}p "
      "img,video{border-radius:12px}p img{border:1px solid "
      "var(--l)}video{width:80%;display:block;margin:auto;"
      "max-height:45vh;position:sticky;top:0;z-index:1;background:var(--b);box-shadow:0 1px 0 var(--l),0 "
      "24px "
      "24px -8px var(--b),-9em 0 var(--b),9em 0 var(--b)}a{color:var(--g);text-decoration:none}</style>";

// Turns every "[mm:ss]" of the page into a link to that second of the movie, and plays the movie
// from there when such a link is clicked.
constexpr std::string_view seekScript
    = "<script>with(document.body)innerHTML=innerHTML.replace(/\\[(\\d+):(\\d\\d)\\]/g,(t,m,s)=>`<a "
      "href=#${m*60+ +s}>${t}</a>`);onclick=e=>{let h=e.target.hash;h&&(v.currentTime=h.slice(1),v.play())}"
      "</script>";

// Text content: "&" and "<" escaped; ">" and quotation marks need no escape there.
std::string escaped(std::string_view text)
{
    return platform::replacingOccurrences(platform::replacingOccurrences(text, "&", "&amp;"), "<", "&lt;");
}

// An attribute value, left unquoted unless it is empty or holds a character that would end or
// break an unquoted value (any ASCII whitespace ends one).
std::string attributeValue(std::string_view value)
{
    if (!value.empty() && value.find_first_of(" \"'=<>`\t\n\f\r") == std::string_view::npos)
        return std::string(value);
    return "\"" + platform::replacingOccurrences(escaped(value), "\"", "&quot;") + "\"";
}

// Text inside the page's opening comment: every "--" is broken with a space, so that no text
// can end the comment early ("-->", "--!>").
std::string commentText(std::string text)
{
    for (std::size_t at = text.find("--"); at != std::string::npos; at = text.find("--", at + 1))
        text.insert(at + 1, " ");
    return text;
}

std::vector<std::string_view> split(std::string_view text, std::string_view separator)
{
    std::vector<std::string_view> pieces;
    for (std::size_t at = text.find(separator);; at = text.find(separator)) {
        pieces.push_back(text.substr(0, at));
        if (at == std::string_view::npos)
            break;
        text.remove_prefix(at + separator.size());
    }
    return pieces;
}

// "1. Label: text" with digits before the dot, the label and its colon set in bold.
std::optional<std::string> numberedItem(std::string_view line)
{
    std::size_t dot = line.find('.');
    if (dot == std::string_view::npos || dot == 0 || dot + 1 >= line.size() || line[dot + 1] != ' ')
        return std::nullopt;
    for (std::string_view character : platform::graphemeClusters(line.substr(0, dot))) {
        if (!platform::isNumeric(character))
            return std::nullopt;
    }
    // Every character before the dot is numeric and a space follows it, so the first ": " lies
    // after the ". ".
    std::size_t colon = line.find(": ");
    if (colon == std::string_view::npos)
        return std::nullopt;
    return escaped(line.substr(0, dot + 2)) + "<b>" + escaped(line.substr(dot + 2, colon - (dot + 2)))
        + ":</b>" + escaped(line.substr(colon + 1));
}

std::string renderedLine(std::string_view line)
{
    // "![alt](source)": the image alone; its alternative text is not shown.
    std::size_t source = line.find("](");
    if (line.starts_with("![") && line.ends_with(")") && source != std::string_view::npos) {
        std::size_t begin = source + 2;
        std::string_view destination = line.substr(begin, line.size() - 1 - begin);
        // A destination in angle brackets (a path with a space, a parenthesis or an angle bracket)
        // is a plain path inside them; its "%3C" and "%3E" are already the URL escapes of the
        // brackets it held, so the page links the same file.
        if (destination.size() >= 2 && destination.starts_with('<') && destination.ends_with('>'))
            destination = destination.substr(1, destination.size() - 2);
        return "<img src=" + attributeValue(destination) + ">";
    }
    if (auto item = numberedItem(line))
        return *item;
    return escaped(line);
}

// The lines of a block, joined with line breaks, in a paragraph left unclosed.
std::string paragraph(std::string_view block)
{
    std::string result = "<p>";
    bool first = true;
    for (std::string_view line : split(block, "\n")) {
        if (!first)
            result += "<br>";
        first = false;
        result += renderedLine(line);
    }
    return result;
}

} // namespace

std::string Output::html(const std::string& markdown)
{
    std::string status; // the escaped status line, when there is one
    std::string notice;
    std::string badge;
    std::string intro;
    std::string timeline;
    std::string other;
    std::string* section = &intro;
    std::optional<std::string> video;

    for (std::string_view piece : split(markdown, "\n\n")) {
        std::string block = platform::trimmingNewlines(piece);
        if (block.empty())
            continue;

        const bool singleLine = block.find('\n') == std::string::npos;
        if (block.starts_with("Status: ") && singleLine) {
            status = escaped(block);
            std::string word = block.substr(8, block.find('.', 8) - 8);
            auto characters = platform::graphemeClusters(word);
            if (!characters.empty())
                word = platform::uppercased(characters.front()) + word.substr(characters.front().size());
            badge = "<h3>" + escaped(word) + "</h3>";
        } else if (block.starts_with("Orvek is still preparing")) {
            notice = "\n" + escaped(block);
        } else {
            if (block.starts_with("Video: ") && block.ends_with(".") && singleLine && block.size() > 7)
                video = block.substr(7, block.size() - 8);
            if (block.starts_with("## ")) {
                std::string heading = escaped(std::string_view(block).substr(3));
                if (block == "## Recording timeline") {
                    timeline += "<h2>" + heading + "</h2>";
                    section = &timeline;
                } else {
                    other += "<summary>" + heading + "</summary>";
                    section = &other;
                }
            } else {
                *section += paragraph(block);
            }
        }
    }

    std::string page;
    // The status line and the preparing notice share one comment, the notice on its own line.
    if (!status.empty())
        page += "<!--" + commentText(status + notice) + "-->\n";
    page += head;
    page += "<header><img src=" + std::string(logoAddress) + " height=26 alt=Orvek></header>";
    page += badge;
    if (!intro.empty())
        page += "<details><summary>Instructions</summary>" + intro + "</details>";
    if (video)
        page += "<video id=v src=" + attributeValue(*video) + " controls></video>";
    page += timeline;
    // The file notes close the page; their details element is left open.
    if (!other.empty())
        page += "<details>" + other;
    if (video)
        page += seekScript;
    return page;
}

} // namespace orvek
