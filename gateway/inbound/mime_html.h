// HTML mail as readable text, for a mail that has no plain-text part.
//
// The HTML is parsed by libxml2's forgiving HTML parser (broken markup is
// read as browsers read it) and written out as text: paragraphs and list
// items as lines with an empty line between paragraphs, line breaks kept,
// text within <pre> as it stands, tags dropped, entities decoded, scripts,
// styles and the document head left out, the target of a link written in
// angle brackets after the link's text, an image as its alternative text.
// Nothing here fails: HTML that cannot be parsed at all gives no text.
#pragma once

#include <string>
#include <string_view>

namespace tollpost {

// The text of the HTML in UTF-8. `encoding` names the set the bytes are
// in; null lets the parser take it from the document (a <meta> charset).
std::string HtmlToText(std::string_view html, const char* encoding);

}  // namespace tollpost
