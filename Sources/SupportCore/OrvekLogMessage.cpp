/*
 * Builds the text of a log message by appending to one string: literal pieces are copied in order
 * and a value becomes the fixed marker "[omitted]". The brace-list constructor walks its segments
 * through a temporary builder and then copies the finished text.
 */
#include "SupportCore/OrvekLogMessage.h"

namespace orvek {

OrvekLogMessage::StringInterpolation::StringInterpolation(int literalCapacity, int interpolationCount)
{
    static_cast<void>(literalCapacity);
    static_cast<void>(interpolationCount);
}

void OrvekLogMessage::StringInterpolation::appendLiteral(Literal literal)
{
    appendText(literal.text());
}

void OrvekLogMessage::StringInterpolation::appendText(std::string_view text)
{
    m_text.append(text);
}

void OrvekLogMessage::StringInterpolation::appendOmitted()
{
    m_text.append("[omitted]");
}

void OrvekLogMessage::Segment::appendTo(StringInterpolation& interpolation) const
{
    if (m_isValue) {
        interpolation.appendOmitted();
    } else {
        interpolation.appendText(m_literal);
    }
}

OrvekLogMessage::OrvekLogMessage(Literal literal)
    : m_text(literal.text())
{
}

OrvekLogMessage::OrvekLogMessage(std::initializer_list<Segment> segments)
{
    StringInterpolation interpolation(0, 0);
    for (const auto& segment : segments) {
        // The segment appends itself because the builder's private appendText() and
        // appendOmitted() are open to Segment, not to this class.
        segment.appendTo(interpolation);
    }
    m_text = interpolation.text();
}

OrvekLogMessage::OrvekLogMessage(const StringInterpolation& interpolation)
    : m_text(interpolation.text())
{
}

} // namespace orvek
