(function () {
  "use strict";
  if (Object.prototype.hasOwnProperty.call(window, "@GLOBAL@")) return;
  var KEY = "@KEY@";
  var REQUEST = "@REQUEST@", REPLY = "@REPLY@", READY = "@READY@", PING = "@PING@";
  var doc = document;
  var CE = window.CustomEvent, ME = window.MessageEvent;
  var dispatch = EventTarget.prototype.dispatchEvent;
  var listen = EventTarget.prototype.addEventListener;
  var stringify = JSON.stringify, parse = JSON.parse;
  var P = Promise, U8 = Uint8Array, AB = ArrayBuffer, isView = ArrayBuffer.isView, isArray = Array.isArray;
  var btoa_ = window.btoa.bind(window), fromCharCode = String.fromCharCode;
  var pending = new Map();
  var held = [];
  var ready = false;
  var next = 1;
  function send(head, body) { dispatch.call(doc, new ME(REQUEST, { lastEventId: head, data: body })); }
  listen.call(doc, READY, function () {
    if (ready) return;
    ready = true;
    var waiting = held;
    held = [];
    while (waiting.length) {
      var call = waiting.shift();
      send(call.head, call.body);
    }
  });
  listen.call(doc, REPLY, function (event) {
    var head = event.lastEventId, text = event.data, answer;
    if (typeof head !== "string" || typeof text !== "string") return;
    try { answer = parse(head); } catch (e) { return; }
    if (!isArray(answer)) return;
    var call = pending.get(answer[0]);
    if (!call) return;
    pending.delete(answer[0]);
    var value;
    try { value = parse(text); } catch (e) { value = text; }
    if (answer[1] === true) call.resolve(value); else call.reject(value);
  });
  function bytesOf(value) {
    var view;
    if (value instanceof AB) view = new U8(value);
    else if (isView(value)) view = new U8(value.buffer, value.byteOffset, value.byteLength);
    else view = U8.from(value);
    var text = "";
    for (var i = 0; i < view.length; i += 0x8000) text += fromCharCode.apply(null, view.subarray(i, i + 0x8000));
    return btoa_(text);
  }
  function invoke(command, args) {
    if (args === undefined) args = {};
    return new P(function (resolve, reject) {
      var id = next++, kind, body;
      try {
        if (args instanceof AB || isView(args) || isArray(args)) {
          kind = "bytes";
          body = bytesOf(args);
        } else {
          kind = "json";
          body = stringify(args === undefined ? null : args);
          if (body === undefined) body = "null";
        }
      } catch (e) {
        reject(e);
        return;
      }
      var head = stringify({ id: id, key: KEY, cmd: String(command), kind: kind });
      pending.set(id, { resolve: resolve, reject: reject });
      if (ready) send(head, body); else held.push({ head: head, body: body });
    });
  }
  Object.defineProperty(window, "@GLOBAL@", {
    value: Object.freeze({ invoke: invoke, os: "@OS@" }),
    writable: false, enumerable: false, configurable: false
  });
  dispatch.call(doc, new CE(PING));
})();