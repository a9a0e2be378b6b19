// The content security policy sent with every page: a script that found its way into a page (an
// injected element, an inline handler, a data: script) does not run, and the pages reach only the
// program's own schemes, the backend, the web site and the program's loopback servers.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace velmor {

struct PageSources {
  std::string backend;    // the backend's address; its origin is used
  std::string site;       // the web site's origin
  std::string playback;   // the loopback playback server's origin, with its port
  std::string answers;    // the loopback server of large raw answers, when it runs
};

// "scheme://host[:port]" of an http, https or loopback address, in lower case; none for anything
// else, or for text that could end a policy's source list (spaces, quotes, ';' or ',').
std::optional<std::string> web_origin_of(std::string_view address);

// Scripts only from the program's own origin and the document's own inline scripts
// (`script_hashes`, "'sha256-…'"); style sheets only from there too (the export holds no inline
// style, and React sets styles through the element's style object, which no policy governs);
// images, media and connections only from where the pages take them; no objects, frames, workers,
// base or form targets.
std::string page_security_policy(const PageSources& sources, std::span<const std::string_view> script_hashes);

}  // namespace velmor
