"""A click or a key press pays only for what its own frame starts, as in the
product's engine: the product page's clicks and typing give a cross-origin ad
frame no download and no hand-off, even when the ad sends no Referer, was
clicked long ago, or runs its script inside the product's gesture (the focus
leaving it, a message from the product); one click in the ad gives it one.
The product's own downloads, links and buttons keep working."""

import time
import unittest

import velmor_e2e
from velmor_e2e.shell import launch, finish, wait_for, revealed_paths

from test_frames import button_frame, product_page, octets, folder_names

HOST = velmor_e2e.PRODUCT_HOST
AD = "other.test"
SECOND_AD = "evil.example"
TYPED = "hello world"  # eleven key presses

# The page asks the test whether to go on, so that its loops end when the
# test says and not at a time that assumes the machine's speed. A navigation
# of the window stops every load of its frames, so the page sends the window
# nowhere while it asks (`asking`).
GOING_ON = """var going = true, asking = false, told = 0;
function ask() {
  if (!going) {
    if (told++ < 20) fetch('/stopped', {cache: 'no-store'}).catch(function () {});
    return setTimeout(ask, 100);
  }
  asking = true;
  // A question the engine never answers is given up after a while.
  var late = new Promise(function (resolve) { setTimeout(resolve, 1000); });
  Promise.race([fetch('/going-on', {cache: 'no-store'}).then(function (r) { return r.text(); }), late])
    .then(function (t) { if (t === 'stop') going = false; }, function () {})
    .then(function () {
      asking = false;
      setTimeout(ask, 100);
    });
}
ask();"""

TEXT_BOX = """<input id="text" style="display:block;width:260px;height:30px;margin:6px">"""
# WebKit may hand the page a key pressed just after a click before the click
# itself, so the test types only once the box has the focus; the keys the page
# saw, and where, name a failure.
TYPING = """var text = document.getElementById('text');
text.addEventListener('input', function () { __report('typed', this.value.length); });
text.addEventListener('focus', function () { __report('text-focused', true); });
document.addEventListener('keydown', function (e) {
  var at = document.activeElement;
  __report('key', e.key + ' in ' + (at ? at.id || at.tagName : 'nothing'));
}, true);"""


def type_in_product(s, wid, centers, before):
    """Clicks the product's text box, and types once it has the focus; the box
    must have come to hold `before` plus the typed characters."""
    focused = len(s.web.results_named("text-focused"))
    s.display.click_css(wid, centers["text"])
    wait_for(lambda: len(s.web.results_named("text-focused")) > focused, "the focus in the text box")
    s.display.type_text(TYPED)
    # Each report is a request of its own: they may come in any order.
    try:
        wait_for(lambda: before + len(TYPED) in s.web.results_named("typed"), "the typed text")
    except TimeoutError as e:
        raise AssertionError(f"{e}: the box reported lengths {s.web.results_named('typed')}, "
                             f"the page saw keys {s.web.results_named('key')}") from None


def ticks(s, route, host, key):
    return sum(1 for r in s.web.requests_for(route, host=host) if key in r.query)


def switch(state):
    return lambda request: velmor_e2e.Response(state["answer"].encode(), 200, {}, "text/plain")


def stop(s, state, hosts):
    """Tells the pages on `hosts` to stop their loops, and waits until they have."""
    state["answer"] = "stop"
    wait_for(lambda: all(s.web.requests_for("/stopped", host=host) for host in hosts), "the loops to stop")


class AdDownloads(unittest.TestCase):
    # Every 300 ms, four downloads that send no Referer: a hidden child frame
    # on its own origin, one on another site, and download links that child
    # frames click by script (WebKit follows one such click per document), one
    # on its own origin and one on the product's.
    AD_PAGE = button_frame(GOING_ON + """
var n = 0;
function frame(src) {
  var f = document.createElement('iframe');
  f.referrerPolicy = 'no-referrer';
  f.style.display = 'none';
  f.src = src;
  document.body.appendChild(f);
  setTimeout(function () { f.remove(); }, 5000);
}
setInterval(function () {
  if (!going) return;
  n++;
  frame('/ad.bin?f=' + n);
  frame('https://SECOND/ad.bin?f=' + n);
  frame('/anchor?n=' + n);
  frame('/anchor?n=' + n + '&to=' + encodeURIComponent('https://PRODUCT/files/own.bin?n=' + n));
}, 300);
document.getElementById('b').addEventListener('click', function () { __report('ad-clicked', true); });
__report('ad-ready', true);
""".replace("SECOND", SECOND_AD).replace("PRODUCT", HOST))
    ANCHOR = """<!doctype html><meta name="referrer" content="no-referrer"><script>
var a = document.createElement('a');
var query = new URLSearchParams(location.search);
a.href = query.get('to') || '/ad.bin?a=' + query.get('n');
a.download = 'ad.bin';
a.rel = 'noreferrer';
document.documentElement.appendChild(a);
a.click();
</script>"""
    BODY = f"""<iframe id="ad" src="https://{AD}/ad"></iframe>
<button class="own" id="own">save</button>{TEXT_BOX}"""
    # The product's own save: a download link without a Referer, by script.
    SCRIPT = TYPING + """
document.getElementById('own').addEventListener('click', function () {
  var a = document.createElement('a');
  a.href = '/files/own.bin';
  a.download = 'own.bin';
  a.rel = 'noreferrer';
  document.body.appendChild(a);
  a.click();
});"""

    def wait_ticks(self, s, n):
        """Until the ad has tried `n` more times."""
        own, other = ticks(s, "/ad.bin", AD, "a"), ticks(s, "/ad.bin", SECOND_AD, "f")
        wait_for(lambda: ticks(s, "/ad.bin", AD, "a") >= own + n and ticks(s, "/ad.bin", SECOND_AD, "f") >= other + n,
                 f"{n} more tries of the ad")

    def test_the_products_clicks_and_keys_pay_for_no_download_of_an_ad(self):
        state = {"answer": "go"}
        pages = {"/": product_page(self.BODY, self.SCRIPT), "/files/own.bin": octets(b"own")}
        with velmor_e2e.Session("activation-downloads", pages=pages) as s:
            s.web.add("/ad", self.AD_PAGE, host=AD)
            s.web.add("/anchor", self.ANCHOR, host=AD)
            s.web.add("/going-on", switch(state), host=AD)
            s.web.add("/stopped", "", host=AD)
            for host in (AD, SECOND_AD):
                s.web.add("/ad.bin", octets(b"ad"), host=host)
            app, wid = launch(s)
            centers = s.web.wait_result("centers")
            s.web.wait_result("ad-ready")
            folder = s.profile.downloads

            # The product's click saves the product's file, and nothing of the ad.
            s.display.click_css(wid, centers["own"])
            s.file_manager.wait_call()
            type_in_product(s, wid, centers, 0)
            self.wait_ticks(s, 4)
            wait_for(lambda: [r for r in s.web.requests_for("/files/own.bin") if "n" in r.query],
                     "the ad's link to the product's file")
            self.assertEqual(folder_names(folder), ["own.bin"])

            # The control: one click in the ad saves one of its files.
            s.display.click_css(wid, centers["ad"])
            s.web.wait_result("ad-clicked")
            s.file_manager.wait_call(after=1)
            clicked = time.monotonic()
            self.wait_ticks(s, 4)
            # Whichever of its downloads came first.
            saved = folder_names(folder)
            self.assertIn(saved, [["ad.bin", "own.bin"], ["own (2).bin", "own.bin"]])
            self.assertIn((folder / saved[0]).read_bytes(), [b"ad", b"own"])

            # Long after that click, the product's typing still pays for nothing.
            wait_for(lambda: time.monotonic() - clicked > 5.5, "the ad's activation to be over")
            type_in_product(s, wid, centers, len(TYPED))
            self.wait_ticks(s, 4)
            stop(s, state, [AD])
            finish(self, s, app, wid)
            self.assertEqual(folder_names(folder), saved)
            self.assertEqual(sorted(revealed_paths(s)), [folder / name for name in saved])


class AdHandOffs(unittest.TestCase):
    # Once clicked, it sends the window away every 100 ms, until the test says
    # stop; it also tries as its window loses the focus and as a message of
    # the product comes, which WebKit runs inside the product's gesture.
    AD_PAGE = button_frame(GOING_ON + """
var n = 0;
function away(kind, to) {
  if (!going || (asking && kind === 'loop')) return;
  n++;
  to = to || ['https://TARGET/away?' + kind + '=' + n, 'zoommtg:' + kind + '?n=' + n,
              'mailto:' + kind + n + '@TARGET'][n % 3];
  try { top.location = to; } catch (e) {}
}
document.getElementById('b').addEventListener('click', function () {
  if (!window.looping) window.looping = setInterval(function () { away('loop'); }, 100);
  __report(location.host + '-clicked', true);
});
// Addresses that carry no Referer, so that only the gesture could tell; and
// nobody else hears of these events.
window.addEventListener('blur', function (e) {
  if (e.target !== window) return;
  e.stopImmediatePropagation();
  away('blur', 'zoommtg:blur?n=' + n);
}, true);
window.addEventListener('message', function (e) {
  e.stopImmediatePropagation();
  away('message', 'mailto:message' + n + '@TARGET');
}, true);
__report(location.host + '-ready', true);
""").replace('<meta charset="utf-8">', '<meta charset="utf-8"><meta name="referrer" content="REFERRER">')
    BODY = f"""<iframe id="ad" src="https://{AD}/ad"></iframe>
<iframe id="second" src="https://{SECOND_AD}/ad"></iframe>
<a class="own" id="link" href="zoommtg:join" style="display:block;width:260px;height:30px">join</a>
<button class="own" id="plain">plain</button>
<button class="own" id="tell">tell the frames</button>
<button class="own" id="later">open after a fetch</button>
<button class="own" id="mail">mail</button>{TEXT_BOX}"""
    SCRIPT = TYPING + """
document.getElementById('tell').addEventListener('click', function () {
  document.querySelectorAll('iframe').forEach(function (f) { f.contentWindow.postMessage('clicked', '*'); });
});
document.getElementById('later').addEventListener('click', async function () {
  await (await fetch('/slow')).text();
  location.href = 'https://other.test/after-fetch';
});
document.getElementById('mail').addEventListener('click', function () { location.href = 'mailto:own@velmor.ai'; });"""

    @staticmethod
    def from_ads(calls):
        return [c for c in calls if "loop" in c[0] or "blur" in c[0] or "message" in c[0]]

    def test_a_frame_clicked_long_ago_gets_no_hand_off_from_the_products_input(self):
        state = {"answer": "go"}
        pages = {"/": product_page(self.BODY, self.SCRIPT),
                 "/slow": velmor_e2e.Response(b"ok", 200, {}, "text/plain", delay=1.0)}
        with velmor_e2e.Session("activation-hand-offs", pages=pages) as s:
            # The first ad sends no Referer at all; the second the default one.
            s.web.add("/ad", self.AD_PAGE.replace("REFERRER", "no-referrer").replace("TARGET", SECOND_AD), host=AD)
            s.web.add("/ad", self.AD_PAGE.replace("REFERRER", "strict-origin-when-cross-origin")
                      .replace("TARGET", "www.other.test"), host=SECOND_AD)
            for host in (AD, SECOND_AD):
                s.web.add("/going-on", switch(state), host=host)
                s.web.add("/stopped", "", host=host)
            s.web.add("/away", "<p>away</p>", host=SECOND_AD)
            s.web.add("/away", "<p>away</p>", host="www.other.test")
            app, wid = launch(s)
            centers = s.web.wait_result("centers")
            for host in (AD, SECOND_AD):
                s.web.wait_result(f"{host}-ready")

            # One click in each ad: at most one hand-off for each.
            for host, element in ((AD, "ad"), (SECOND_AD, "second")):
                s.display.click_css(wid, centers[element])
                s.web.wait_result(f"{host}-clicked")
            clicked = time.monotonic()
            wait_for(lambda: len(self.from_ads(s.handler.calls())) == 2, "one hand-off for each click")
            wait_for(lambda: time.monotonic() - clicked > 5.5, "the ads' activations to be over")
            self.assertEqual(len(self.from_ads(s.handler.calls())), 2, s.handler.calls())
            before = len(s.handler.calls())

            # The product's clicks, its typing and a message it sends the ads
            # hand nothing of theirs to other programs.
            for _ in range(3):
                s.display.click_css(wid, centers["plain"])
            type_in_product(s, wid, centers, 0)
            s.display.click_css(wid, centers["tell"])
            loops = len(s.web.requests_for("/away"))
            wait_for(lambda: len(s.web.requests_for("/away")) >= loops + 5, "the ads to loop on")
            stop(s, state, [AD, SECOND_AD])
            self.assertEqual(s.handler.calls()[before:], [])

            # The product's link, its button that awaits a fetch and then
            # leaves, and its button that writes a mail, each hand off once.
            for element in ("link", "later", "mail", "link"):
                s.display.click_css(wid, centers[element])
                s.handler.wait_call(after=before)
                before += 1
            self.assertEqual(len(self.from_ads(s.handler.calls())), 2, s.handler.calls())
            self.assertEqual(s.handler.calls()[-4:], [["zoommtg:join"], ["https://other.test/after-fetch"],
                                                      ["mailto:own@velmor.ai"], ["zoommtg:join"]])
            finish(self, s, app, wid)


if __name__ == "__main__":
    velmor_e2e.main()
