// Replaces a document that shows nothing 6 s after it started with a local
// retry page whose button loads the start address again.
(function () {
  "use strict";
  var START_URL = "@START_URL@";
  var DELAY_MS = 6000;

  if (window.location.protocol === "about:") return;

  var STYLE =
    "body{margin:0;display:flex;align-items:center;justify-content:center;height:100vh;" +
    "background:#F6F1E3;font:15px/1.6 -apple-system,\"PingFang SC\",\"Microsoft YaHei\",sans-serif;" +
    "color:#57534E}" +
    ".c{text-align:center;max-width:26em;padding:0 24px}" +
    "h1{font-size:17px;color:#1C1917;margin:0 0 8px}" +
    "button{margin-top:18px;border:0;border-radius:10px;background:#F09135;color:#fff;font-size:14px;" +
    "font-weight:600;padding:10px 22px;cursor:pointer}" +
    "button:hover{background:#D9802A}";

  var PAGE =
    "<head><meta charset=\"utf-8\"><style>" + STYLE + "</style></head>" +
    "<body><div class=\"c\">" +
    "<h1>Can’t reach Velmor / 无法连接到 Velmor</h1>" +
    "<p>Check your connection, then try again.<br>请检查网络连接后重试。</p>" +
    "<button onclick=\"window.location.href='" + START_URL + "'\">Retry · 重试</button>" +
    "</div></body>";

  window.setTimeout(function () {
    var body = document.body;
    // Only elements make a document alive; text alone does not.
    if (body && body.firstElementChild) return;
    var root = document.documentElement;
    if (!root) {
      root = document.createElement("html");
      document.appendChild(root);
    }
    root.innerHTML = PAGE;
  }, DELAY_MS);
})();
