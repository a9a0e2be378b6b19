// The ipc scheme: every page call is a request of WebKit's custom scheme "ipc". It is admitted
// (only our own documents in the window "main" may call), its name and headers are read on the
// main loop, its body on the command lane, and it is answered through the request on the main loop,
// large raw answers handed to the page's web-process extension when the page takes them.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "common/blocking_pool.hpp"
#include "common/bytes.hpp"
#include "shell/command_lane.hpp"
#include "shell/raw_answers.hpp"

namespace velmor {

// A GLib byte buffer owning `data`.
GBytes* bytes_of(Bytes data);

// Answers a scheme request with `body` (taken over) and `extra_headers`; the content type goes last.
void finish_request(WebKitURISchemeRequest* request, int status, const char* content_type, GBytes* body,
                    const std::map<std::string, std::string>& extra_headers);

// What the shell knows of the web view a call came from.
struct IpcPage {
  std::string_view window_label;  // empty when the web view is no window of ours
  bool own_document = false;      // the view shows a document of our asset origin
};

class IpcScheme {
 public:
  using PageOf = std::function<IpcPage(WebKitWebView*)>;

  // `raw_answers` (may be none) serves large raw answers over loopback; `pool` prepares handed ones.
  IpcScheme(CommandLane& lane, BlockingPool& pool, RawAnswers* raw_answers, PageOf page_of);

  // One request of the scheme, on the main loop. Every request is answered exactly once.
  void serve(WebKitURISchemeRequest* request);

 private:
  CommandLane& lane_;
  BlockingPool& pool_;
  RawAnswers* raw_answers_;
  PageOf page_of_;
};

}  // namespace velmor
