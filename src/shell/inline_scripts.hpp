// The inline scripts of an HTML document, as a browser reads them: the pages' own inline scripts are
// allowed by their hashes, so the build tool and the tests must find exactly the text a browser
// hashes. Plain C++ only: the build tool compiles this file on its own.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velmor {

// The text of every <script> element without a src attribute, in document order, with line ends
// normalised as the HTML parser does (CR LF and lone CR become LF). Script elements inside comments
// are not scripts; a script left open runs to the end of the document.
std::vector<std::string> inline_scripts(std::string_view html);

}  // namespace velmor
