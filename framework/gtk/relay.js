(function () {
  "use strict";
  var handlers = window.webkit && window.webkit.messageHandlers;
  var handler = handlers && handlers["@HANDLER@"];
  if (!handler) return;
  var REQUEST = "@REQUEST@", REPLY = "@REPLY@", READY = "@READY@", PING = "@PING@";
  var MALFORMED = JSON.stringify("@MALFORMED@");
  // The bridge's heads are a few dozen bytes; a page's own giant one is
  // refused here, so that it never leaves either.
  var HEAD_MOST = 65536;
  var ENDPOINT = "@SCHEME@://localhost/call";
  // The secret rides in a parameter of a safelisted Content-Type: no preflight,
  // and no address the page's resource timing lists holds it.
  var TYPE = "text/plain;charset=UTF-8;@PARAMETER@=@SECRET@";
  // Marks each call, so that a call the endpoint saw is never run again by
  // the message channel.
  var MARK = Array.prototype.map.call(crypto.getRandomValues(new Uint8Array(12)), function (b) {
    return (b + 256).toString(16).slice(1);
  }).join("");
  var sent = 0;
  // Once the endpoint cannot be reached from a document (its policy forbids
  // it), the document's calls take the message channel.
  var direct = typeof fetch === "function";
  // The body passes through untouched: only the short head is read here.
  function reply(id, ok, text) {
    document.dispatchEvent(new MessageEvent(REPLY, { lastEventId: JSON.stringify([id, ok]), data: text }));
  }
  function failed(id) {
    return function (error) { reply(id, false, JSON.stringify(String(error && error.message || error))); };
  }
  function message(id, head, body, address, origin, mark) {
    handler.postMessage([head, body, address, origin, mark]).then(function (answer) {
      reply(id, answer[0] === true, String(answer[1]));
    }, failed(id));
  }
  // A call's head goes first; its body leaves the page's process only once
  // the head is granted, so a refused call costs nothing. A grant holds for
  // the document (its origin, the window and the policy do not change), so
  // later calls of that command and key go at once. Calls leave in the order
  // they came.
  var granted = Object.create(null);
  var queue = [], asking = false;
  function send(call) {
    if (!direct) {
      message(call.id, call.head, call.body, call.address, call.origin, call.mark);
      return;
    }
    var target = ENDPOINT + "?head=" + encodeURIComponent(call.head) + "&url=" + encodeURIComponent(call.address) +
                 "&origin=" + encodeURIComponent(call.origin) + "&mark=" + call.mark;
    fetch(target, { method: "POST", body: call.body, headers: { "Content-Type": TYPE }, mode: "cors",
                    credentials: "omit", cache: "no-store", redirect: "error", referrerPolicy: "no-referrer" })
      .then(function (response) {
        return response.text().then(function (text) {
          // The body is garbage once answered: nothing of ours keeps it.
          call.body = null;
          reply(call.id, response.status === @OK@, text);
        });
      }, function () {
        direct = false;
        message(call.id, call.head, call.body, call.address, call.origin, call.mark);
      }).catch(failed(call.id));
  }
  function pump() {
    while (queue.length && !asking) {
      var call = queue[0];
      if (granted[call.grant] === true) {
        queue.shift();
        send(call);
        continue;
      }
      asking = true;
      var asked;
      try {
        asked = handler.postMessage(JSON.stringify({ admit: call.head, url: call.address, origin: call.origin }));
      } catch (e) {
        asked = Promise.reject(e);
      }
      asked.then(null, function (error) { return [false, null, error]; })
        .then(function (answer) {
          if (!answer || typeof answer !== "object") answer = [false, MALFORMED];
          var done = queue.shift();
          asking = false;
          if (answer[0] === true) {
            granted[done.grant] = true;
            send(done);
          } else if (answer[2] !== undefined) {
            failed(done.id)(answer[2]);
          } else {
            reply(done.id, false, String(answer[1]));
          }
          pump();
        });
    }
  }
  document.addEventListener(REQUEST, function (event) {
    var head = event.lastEventId, body = event.data;
    if (typeof head !== "string" || typeof body !== "string") return;
    var parsed;
    try { parsed = JSON.parse(head); } catch (e) { return; }
    if (!parsed || typeof parsed !== "object") return;
    if (head.length > HEAD_MOST) {
      reply(parsed.id, false, MALFORMED);
      return;
    }
    queue.push({ id: parsed.id, head: head, body: body, grant: JSON.stringify([parsed.key, parsed.cmd]),
                 address: String(location.href), origin: String(self.origin), mark: MARK + "." + (++sent) });
    pump();
  });
  // Trusted input of the user, which activates this frame and those around
  // it: a press of a pointer or a key, as the product's engine counts them.
  var ancestors = function () {
    var out = [], list = location.ancestorOrigins;
    for (var i = 0; list && i < list.length; i++) out.push(String(list[i]));
    return out;
  };
  var input = function (event) {
    if (!event.isTrusted || (event.type === "keydown" && (event.repeat || event.key === "Escape"))) return;
    handler.postMessage(JSON.stringify({ input: String(self.origin), ancestors: ancestors() }));
  };
  window.addEventListener("pointerdown", input, true);
  window.addEventListener("keydown", input, true);
  if (window !== window.top) {
    // Events that come into this frame from outside it, which WebKit runs
    // inside the gesture of whatever the user does elsewhere. Capture
    // listeners of the window, added before the page's own, run first.
    var reached = function (event) {
      if (!event.isTrusted || event.target !== window) return;
      if (event.type === "message" && event.source === window) return;
      handler.postMessage(JSON.stringify({ reached: String(self.origin) }));
    };
    window.addEventListener("blur", reached, true);
    window.addEventListener("focus", reached, true);
    window.addEventListener("message", reached, true);
  }
  document.addEventListener(PING, function () { document.dispatchEvent(new CustomEvent(READY)); });
  if (window === window.top) {
    // Tells native code which navigation the main frame is about to start, so
    // it can be judged before any request leaves. Links and forms aimed at a
    // frame or a new window are not the main frame's and are not reported.
    var activate = function (address) {
      if (typeof address === "string" && address) handler.postMessage(JSON.stringify({ activation: address }));
    };
    var baseTarget = function () {
      var base = document.querySelector("base[target]");
      return base ? base.getAttribute("target") : "";
    };
    var targetsTop = function (target) {
      if (target === null || target === undefined) target = baseTarget();
      var name = String(target).toLowerCase();
      if (name === "" || name === "_self" || name === "_top" || name === "_parent") return true;
      return name !== "_blank" && String(target) === String(window.name) && window.name !== "";
    };
    window.addEventListener("click", function (event) {
      if (event.button !== 0 || event.ctrlKey || event.shiftKey || event.metaKey || event.altKey) return;
      var path = event.composedPath ? event.composedPath() : [];
      for (var i = 0; i < path.length; i++) {
        var node = path[i];
        var name = node && node.nodeName ? String(node.nodeName).toUpperCase() : "";
        if (name === "A" || name === "AREA") {
          if (targetsTop(node.getAttribute("target"))) activate(node.href);
          return;
        }
      }
    }, true);
    window.addEventListener("submit", function (event) {
      var form = event.target, submitter = event.submitter;
      if (!form || !form.action) return;
      var target = submitter && submitter.hasAttribute("formtarget") ? submitter.getAttribute("formtarget")
                                                                      : form.getAttribute("target");
      if (!targetsTop(target)) return;
      var address = submitter && submitter.hasAttribute("formaction") ? submitter.formAction : form.action;
      var method = submitter && submitter.hasAttribute("formmethod") ? submitter.formMethod : form.method;
      if (String(method).toLowerCase() === "get") {
        // The query the submission puts in place of the action's own.
        try {
          var url = new URL(address), query = new URLSearchParams();
          new FormData(form, submitter || null).forEach(function (value, key) {
            query.append(key, typeof value === "string" ? value : value.name);
          });
          url.search = query.toString();
          address = url.href;
        } catch (e) {
          return;
        }
      }
      activate(address);
    }, true);
  }
  document.dispatchEvent(new CustomEvent(READY));
})();