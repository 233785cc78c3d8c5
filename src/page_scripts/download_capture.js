// Saves the page's blob: and data: anchor downloads through the native
// save_download command instead of the webview. Three ways in: the click
// method (detached anchors never reach a window listener), dispatchEvent
// (synthetic clicks), and a capture-phase window listener (real clicks).
(function () {
  "use strict";
  var BRIDGE = "__VELMOR__";
  var CHUNK = 0x8000;
  var GROUP = 3 * CHUNK;
  var DEFAULT_NAME = "velmor-download";
  var FAILED = "[velmor] save failed";
  // The largest file the page can encode and hand over without its web
  // process dying: 896 MiB saved when measured, 1 GiB ended the process.
  var MOST_BYTES = 768 * 1024 * 1024;

  var originalClick = HTMLElement.prototype.click;
  var originalDispatch = EventTarget.prototype.dispatchEvent;
  var Anchor = window.HTMLAnchorElement;
  var NodeType = window.Node;

  function pageBridge() {
    return window[BRIDGE];
  }

  function capturable(element) {
    if (!(element instanceof Anchor)) return false;
    if (!element.hasAttribute("download")) return false;
    var href = element.href;
    if (typeof href !== "string" || !(href.indexOf("blob:") === 0 || href.indexOf("data:") === 0)) return false;
    var bridge = pageBridge();
    if (!bridge) return false;
    return typeof bridge.invoke === "function";
  }

  function tooLarge(size) {
    return new RangeError("file too large to save: " + size + " bytes, more than the " + MOST_BYTES +
                          " bytes (" + MOST_BYTES / 0x100000 +
                          " MiB) the page can hand over");
  }

  function report(error) {
    console.error(FAILED, error);
  }

  function save(anchor) {
    var name = anchor.getAttribute("download") || DEFAULT_NAME;
    var started;
    try {
      started = fetch(anchor.href);
    } catch (error) {
      report(error);
      return;
    }
    started
      .then(function (response) {
        // Refused before the body is read where its size is announced (a
        // blob's always is), and in any case before it is encoded.
        var announced = Number(response.headers.get("Content-Length"));
        if (announced > MOST_BYTES) throw tooLarge(announced);
        return response.arrayBuffer();
      })
      .then(function (buffer) {
        if (buffer.byteLength > MOST_BYTES) throw tooLarge(buffer.byteLength);
        var bytes = new Uint8Array(buffer);
        buffer = null;
        // The byte string is encoded a group of slices at a time (a whole
        // number of base64 quanta, so only the last group pads) and the texts
        // joined once: the engine never holds the whole byte string, nor the
        // rope that builds it, beside the base64 text.
        var parts = [];
        for (var from = 0; from < bytes.length; from += GROUP) {
          var end = Math.min(from + GROUP, bytes.length);
          var text = "";
          for (var i = from; i < end; i += CHUNK) {
            text += String.fromCharCode.apply(null, bytes.subarray(i, Math.min(i + CHUNK, end)));
          }
          parts.push(btoa(text));
        }
        bytes = null;
        var data = parts.join("");
        parts = null;
        return pageBridge().invoke("save_download", { name: name, data: data });
      })
      .then(undefined, report);
  }

  HTMLElement.prototype.click = function () {
    if (capturable(this)) {
      save(this);
      return undefined;
    }
    return originalClick.apply(this, arguments);
  };

  EventTarget.prototype.dispatchEvent = function (event) {
    if (event && event.type === "click" && capturable(this)) {
      save(this);
      return true;
    }
    return originalDispatch.apply(this, arguments);
  };

  window.addEventListener(
    "click",
    function (event) {
      if (event.defaultPrevented || event.button !== 0) return;
      var path = event.composedPath();
      var anchor = null;
      for (var i = 0; i < path.length; i++) {
        var entry = path[i];
        if (entry instanceof NodeType && String(entry.nodeName).toUpperCase() === "A") {
          anchor = entry;
          break;
        }
      }
      if (!anchor || !capturable(anchor)) return;
      event.preventDefault();
      event.stopPropagation();
      save(anchor);
    },
    true
  );
})();
