#include "shell/page_script.hpp"

namespace velmor {

// Three jobs: the command bridge (POST to ipc://localhost/<command>), native events, and the
// opener's and window's default page behaviour (external links, the drag region, dropped files).
const std::string_view kPageScript = R"js(
(() => {
  if (window.__VELMOR_INTERNALS__) return;
  const listeners = new Map();
  let nextId = 1;
  const RAW_PIECES_AT_ONCE = 4;

  function isBytes(value) {
    return value instanceof ArrayBuffer || ArrayBuffer.isView(value);
  }

  // Kept before any page script can replace fetch (the pages' API bridge does).
  const nativeFetch = window.fetch.bind(window);
  // Given by the program's web-process extension: large raw answers handed over as open files.
  const takeAnswer = typeof window.__VELMOR_TAKE_ANSWER__ === "function" ? window.__VELMOR_TAKE_ANSWER__ : null;
  delete window.__VELMOR_TAKE_ANSWER__;

  async function invoke(command, args, options) {
    const headers = Object.assign({}, (options && options.headers) || {});
    let body;
    if (isBytes(args)) {
      body = args;
      headers["content-type"] = "application/octet-stream";
    } else if (args instanceof FormData) {
      // A file the user chose, sent as a form: the engine reads it from the disk for the native
      // side and writes the form's type with its boundary itself.
      body = args;
      delete headers["content-type"];
    } else {
      body = JSON.stringify(args === undefined ? {} : args);
      headers["content-type"] = "application/json";
    }
    if (takeAnswer) headers["x-velmor-takes-handed-answers"] = "1";
    const response = await nativeFetch("ipc://localhost/" + encodeURIComponent(command), {
      method: "POST",
      headers,
      body,
    });
    const type = response.headers.get("content-type") || "";
    if (response.ok && takeAnswer && type.startsWith("application/vnd.velmor.answer-handed")) {
      // The extension fills a buffer of its own from the handed file, off this thread.
      const { token } = await response.json();
      return new Promise((resolve, reject) =>
        takeAnswer(token, (filled) => {
          if (filled) resolve(filled);
          else reject("The answer of " + command + " could not be read");
        }));
    }
    if (response.ok && type.startsWith("application/vnd.velmor.answer-address")) {
      // A large raw answer waits on the native side's loopback server. It is read in pieces, a few
      // asked for at once, so the transfer never waits on one request's round trip and the page's
      // other calls never queue behind the whole of it.
      const { address, size, piece } = await response.json();
      const cut = "The answer of " + command + " could not be read";
      const bytes = new Uint8Array(size);
      const read = (at) =>
        nativeFetch(address + "?at=" + at, { cache: "no-store" }).then((part) => {
          if (!part.ok) throw cut;
          return part.arrayBuffer();
        });
      const pending = [];
      let asked = 0;
      const ask = () => {
        pending.push(read(asked));
        asked += piece;
      };
      while (pending.length < RAW_PIECES_AT_ONCE && asked < size) ask();
      for (let at = 0; at < size; at += piece) {
        const current = pending.shift();
        if (asked < size) ask();
        const got = new Uint8Array(await current);
        if (got.length !== Math.min(piece, size - at)) throw cut;
        bytes.set(got, at);
      }
      return bytes.buffer;
    }
    const value = type.startsWith("application/json") ? await response.json() : await response.arrayBuffer();
    if (!response.ok) throw value;
    return value;
  }

  function listen(event, handler) {
    const id = nextId++;
    if (!listeners.has(event)) listeners.set(event, new Map());
    listeners.get(event).set(id, handler);
    return id;
  }

  function unlisten(event, id) {
    const handlers = listeners.get(event);
    if (handlers) handlers.delete(id);
  }

  function dispatch(event, payload) {
    const handlers = listeners.get(event);
    if (!handlers) return;
    for (const handler of Array.from(handlers.values())) {
      try {
        handler({ event, payload });
      } catch (error) {
        setTimeout(() => { throw error; });
      }
    }
  }

  Object.defineProperty(window, "__VELMOR_INTERNALS__", {
    value: Object.freeze({ invoke, listen, unlisten, dispatch }),
    writable: false,
    configurable: false,
  });

  // Links meant for a new window, or clicked with Ctrl or Shift, open in the system's browser.
  window.addEventListener("click", (event) => {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    const link = event.target instanceof Element ? event.target.closest("a") : null;
    if (!link || !link.href) return;
    if (link.target !== "_blank" && !event.ctrlKey && !event.shiftKey) return;
    let url;
    try { url = new URL(link.href, window.location.href); } catch (_) { return; }
    if (!["http:", "https:", "mailto:", "tel:"].includes(url.protocol)) return;
    event.preventDefault();
    invoke("plugin:opener|open_url", { url: url.href }).catch(() => {});
  });

  // A press on an element marked as the drag region moves the window; a double click maximises.
  const inDragRegion = (target) =>
    target instanceof Element && target.closest("[data-velmor-drag-region]") !== null &&
    target.closest("button, a, input, textarea, select, [data-velmor-no-drag]") === null;
  window.addEventListener("mousedown", (event) => {
    if (event.button !== 0 || !inDragRegion(event.target)) return;
    if (event.detail === 2) invoke("plugin:window|internal_toggle_maximize", {}).catch(() => {});
    else invoke("plugin:window|start_dragging", {}).catch(() => {});
  });

  // Files dropped where no page handles them must not open as a document.
  window.addEventListener("dragover", (event) => event.preventDefault());
  window.addEventListener("drop", (event) => event.preventDefault());
})();
)js";

}  // namespace velmor
