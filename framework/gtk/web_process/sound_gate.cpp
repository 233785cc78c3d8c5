// The engine lets every document of a page play sound once the user has
// interacted with the page; the product's engine lets a frame of another
// origin do so only after an interaction with that frame. This script, run in
// such a frame's main world before any of its own scripts (also in the frames
// it makes itself), refuses its sound until then, as that engine does.

#include "framework/gtk/web_process/sound_gate.hpp"

namespace velmor::framework::gtk {

namespace {

// Everything it calls is taken before the frame's scripts run, so a frame
// that replaces a built-in cannot steer it.
constexpr const char* gate_script = R"js((function () {
  try {
    if (window.top === window || window.top.location.origin === window.location.origin) return;
  } catch (e) {
    // Another origin: the top document's location is not ours to read.
  }
  var apply = Reflect.apply, describe = Object.getOwnPropertyDescriptor, define = Object.defineProperty;
  var media = HTMLMediaElement.prototype;
  var original = media.play, pause = media.pause;
  var muted = describe(media, 'muted').get, volume = describe(media, 'volume').get;
  var paused = describe(media, 'paused').get;
  var activation = navigator.userActivation;
  var hasBeenActive = describe(Object.getPrototypeOf(activation), 'hasBeenActive').get;
  var reject = Promise.reject, PromiseType = Promise, Refusal = DOMException;
  var listen = EventTarget.prototype.addEventListener;

  function refused(element) {
    return !apply(hasBeenActive, activation, []) && !apply(muted, element, []) && apply(volume, element, []) > 0;
  }
  var gated = {
    play: function play() {
      var refuse;
      try { refuse = refused(this); } catch (e) { refuse = false; }
      if (!refuse) return apply(original, this, arguments);
      return apply(reject, PromiseType, [new Refusal(
        "play() failed because the user didn't interact with the document first.", 'NotAllowedError')]);
    }
  }.play;
  define(media, 'play', { value: gated, writable: true, enumerable: true, configurable: true });

  function quieten(element) {
    try {
      if (!apply(paused, element, []) && refused(element)) apply(pause, element, []);
    } catch (e) {
      // Not a media element.
    }
  }
  // Sound that starts without play(): unmuting or turning up what plays...
  ['muted', 'volume'].forEach(function (name) {
    var own = describe(media, name), set = own.set;
    var guarded = describe({
      set value(value) {
        apply(set, this, [value]);
        quieten(this);
      }
    }, 'value').set;
    define(media, name, { get: own.get, set: guarded, enumerable: own.enumerable, configurable: true });
  });
  // ...and the autoplay attribute, seen as the element, in the document, starts.
  function stop(event) { quieten(event.target); }
  apply(listen, window, ['play', stop, true]);
  apply(listen, window, ['volumechange', stop, true]);
})();)js";

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage*, WebKitFrame* frame, gpointer) {
  if (webkit_frame_is_main_frame(frame)) return;
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  if (!context) return;
  JSCValue* result = jsc_context_evaluate(context, gate_script, -1);
  if (result) g_object_unref(result);
  g_object_unref(context);
}

}  // namespace

void install_sound_gate() {
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared),
                   nullptr);
}

}  // namespace velmor::framework::gtk
