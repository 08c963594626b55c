/*
 * Feeds small pieces of prompt Markdown to the HTML writer and compares the page it returns with
 * exact expected text. Because the style and the header are the same for the cases here, a helper
 * cuts them out and leaves two parts: the comment written before the head, and the body after the
 * header. Each row of the table states both parts, so a change in escaping, quoting or block order
 * shows up in the row that covers it.
 */
#include "CaptureCore/Session/Output.h"

#include <gtest/gtest.h>

using namespace orvek;

namespace {

// Has to match the page byte for byte, since the helper below searches for this text to find where
// the body starts.
const std::string header = "<header><img src=https://orvek.ai/logo.png height=26 alt=Orvek></header>";

// The page split at the end of its fixed head and header: what comes before and after it.
std::pair<std::string, std::string> around(const std::string& page)
{
    std::size_t at = page.find(header);
    EXPECT_NE(at, std::string::npos) << page;
    std::size_t head = page.find("<meta charset=utf-8><style>");
    EXPECT_NE(head, std::string::npos) << page;
    // The expectations above record a failure but do not stop the function, so this return keeps
    // the position arithmetic below from running on npos.
    if (at == std::string::npos || head == std::string::npos)
        return {};
    // Whatever lies between the style's start and the header's end is dropped, so the style sheet
    // itself is not compared in these tests.
    return { page.substr(0, head), page.substr(at + header.size()) };
}

// Expected only on a page with a video, whose element id is v. The script turns [01:05] into a
// link to #65: the unary plus makes the seconds a number, so 1*60 + 5 is added and not joined as
// text. A click then cuts off the # and seeks the video to 65.
const std::string script = "<script>with(document.body)innerHTML=innerHTML.replace(/\\[(\\d+):(\\d\\d)\\]/g,"
                           "(t,m,s)=>`<a href=#${m*60+ +s}>${t}</a>`);onclick=e=>{let h=e.target.hash;"
                           "h&&(v.currentTime=h.slice(1),v.play())}</script>";

} // namespace

TEST(OutputTest, PageReadsTheBlocksOfThePrompt)
{
    struct Case {
        const char* name;
        std::string markdown;
        std::string beforeHead;
        std::string body;
    };
    // Some rows hold several rules at once. Text before the first heading goes into an
    // Instructions block, and the timeline is placed ahead of other sections even when it comes
    // later in the Markdown. In a comment, neighbouring dashes are spaced apart, so --> becomes -
    // ->, while the visible heading keeps them. A numbered item gets a bold label only with a
    // space after the dot and after the colon, so 1. x:y stays plain. The last details element is
    // left open, as the end of the page closes it.
    const std::vector<Case> cases {
        { "nothing", "", "", "" },
        { "two-line status block is a paragraph", "Status: preparing.\nTranscript: raw.", "",
            "<details><summary>Instructions</summary><p>Status: preparing.<br>Transcript: raw.</details>" },
        { "a later status replaces an earlier one", "Status: preparing. X.\n\nStatus: complete.",
            "<!--Status: complete.-->\n", "<h3>Complete</h3>" },
        { "status word without a dot, first letter upper-cased by Unicode", "Status: \u00E9clair & co",
            "<!--Status: \u00E9clair &amp; co-->\n", "<h3>\u00C9clair &amp; co</h3>" },
        { "a notice without a status line is not shown", "Orvek is still preparing this recording.", "", "" },
        { "status and notice share one comment",
            "Status: preparing. Transcript: raw.\n\nOrvek is still preparing <x>",
            "<!--Status: preparing. Transcript: raw.\nOrvek is still preparing &lt;x>-->\n",
            "<h3>Preparing</h3>" },
        { "line breaks around blocks are dropped, spaces kept", "\n\n\n a\r\n\n\n\n\n", "",
            "<details><summary>Instructions</summary><p> a</details>" },
        { "escaping of text", "Tom & Jerry <b> \"quoted\" > 'x'", "",
            "<details><summary>Instructions</summary><p>Tom &amp; Jerry &lt;b> \"quoted\" > 'x'</details>" },
        { "numbered items put the label in bold", "12. Step <1>: do & go\n\u0663. \u0627: b", "",
            "<details><summary>Instructions</summary><p>12. <b>Step &lt;1>:</b> do &amp; go<br>"
            "\u0663. <b>\u0627:</b> b</details>" },
        { "not numbered items", "10.5 seconds: text\n.5 x: y\n1a. x: y\n1. no colon\n1.\n1. x:y", "",
            "<details><summary>Instructions</summary><p>10.5 seconds: text<br>.5 x: y<br>1a. x: y<br>"
            "1. no colon<br>1.<br>1. x:y</details>" },
        { "image sources are quoted only when needed",
            "![a](x.jpg)\n![b](<a b.jpg>)\n![c](q\"uote&.jpg)\n![]()\n![d](t\tab=.jpg)\n![e](x.jpg) "
            "\n!(x.jpg)",
            "",
            "<details><summary>Instructions</summary><p><img src=x.jpg><br><img src=\"a b.jpg\"><br>"
            "<img src=\"q&quot;uote&amp;.jpg\"><br><img src=\"\"><br><img src=\"t\tab=.jpg\"><br>"
            "![e](x.jpg) <br>!(x.jpg)</details>" },
        { "a status text cannot end the comment early", "Status: done --> <b>x</b> --!> ---",
            "<!--Status: done - -> &lt;b>x&lt;/b> - -!> - - --->\n", "<h3>Done --> &lt;b>x&lt;/b> --!> ---</h3>" },
        { "image sources with a carriage return or form feed are quoted", "![a](x\ry.jpg)\n![b](x\fy.jpg)", "",
            "<details><summary>Instructions</summary><p><img src=\"x\ry.jpg\"><br><img src=\"x\fy.jpg\">"
            "</details>" },
        { "headings choose the section",
            "Intro\n\n## Notes & more\n\nA note\n\n## Recording timeline\n\n[00:01] Hi", "",
            "<details><summary>Instructions</summary><p>Intro</details><h2>Recording timeline</h2><p>[00:01] "
            "Hi"
            "<details><summary>Notes &amp; more</summary><p>A note" },
        { "a heading with a second line is other, whole", "## Recording timeline\nmore", "",
            "<details><summary>Recording timeline\nmore</summary>" },
        { "the movie line names the video and stays a paragraph",
            "## Recording files\n\nVideo: my \"movie\".mp4.\n\nVideo: two\nlines.", "",
            "<video id=v src=\"my &quot;movie&quot;.mp4\" controls></video><details><summary>Recording files"
            "</summary><p>Video: my \"movie\".mp4.<p>Video: two<br>lines."
                + script },
    };
    for (const Case& testCase : cases) {
        auto [beforeHead, body] = around(Output::html(testCase.markdown));
        EXPECT_EQ(beforeHead, testCase.beforeHead) << testCase.name;
        EXPECT_EQ(body, testCase.body) << testCase.name;
    }
}
