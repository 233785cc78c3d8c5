// The engine is told to let every document sound whenever it likes (its own
// rule forgets the user's click after a few seconds); this script, run in
// every frame's main world before any of its own scripts, holds sound back
// as the product's engine does: until the user has interacted with the
// document, or, for a document of the top document's origin reached through
// frames of that origin only, with the top document.

#include "framework/gtk/web_process/sound_gate.hpp"

namespace velmor::framework::gtk {

namespace {

// Everything it calls is taken before the frame's scripts run, so a frame
// that replaces a built-in cannot steer it.
constexpr const char* gate_script = R"js((function () {
  var apply = Reflect.apply, describe = Object.getOwnPropertyDescriptor, define = Object.defineProperty;
  var activation = navigator.userActivation;
  var hasBeenActive = describe(Object.getPrototypeOf(activation), 'hasBeenActive').get;
  // Another origin anywhere on the way up (reading its origin throws) leaves
  // the document to its own interaction; a frame's allow="autoplay" is not
  // visible here, so it delegates nothing. Documents' origins, not addresses':
  // an about:blank frame has its maker's.
  var topActivation = null;
  try {
    var originOf = describe(window, 'origin').get;
    var above = window, origin = apply(originOf, window, []);
    while (above.parent !== above) {
      above = above.parent;
      if (apply(originOf, above, []) !== origin) throw origin;
    }
    topActivation = above.navigator.userActivation;
  } catch (e) {
    topActivation = null;
  }
  function active() {
    return apply(hasBeenActive, activation, []) ||
           (topActivation !== null && apply(hasBeenActive, topActivation, []));
  }
  var media = HTMLMediaElement.prototype;
  var original = media.play, pause = media.pause;
  var muted = describe(media, 'muted').get, volume = describe(media, 'volume').get;
  var paused = describe(media, 'paused').get;
  var reject = Promise.reject, PromiseType = Promise, Refusal = DOMException;
  var listen = EventTarget.prototype.addEventListener;

  function refused(element) {
    return !active() && !apply(muted, element, []) && apply(volume, element, []) > 0;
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

  // Speech the engine starts for anyone; refused as there, by the
  // utterance's error event.
  var Synthesis = window.SpeechSynthesis, Utterance = window.SpeechSynthesisUtterance;
  if (typeof Synthesis === 'function' && typeof Utterance === 'function') {
    var say = Synthesis.prototype.speak, text = describe(Utterance.prototype, 'text').get;
    var dispatch = EventTarget.prototype.dispatchEvent, later = setTimeout;
    var Failure = typeof SpeechSynthesisErrorEvent === 'function' ? SpeechSynthesisErrorEvent : Event;
    var refuse = function (utterance) {
      apply(dispatch, utterance, [new Failure('error', { utterance: utterance, error: 'not-allowed' })]);
    };
    var guardedSpeak = {
      speak: function speak(utterance) {
        var quiet;
        try { quiet = !active() && (apply(text, utterance, []), true); } catch (e) { quiet = false; }
        if (!quiet) return apply(say, this, arguments);
        apply(later, window, [refuse, 0, utterance]);
      }
    }.speak;
    define(Synthesis.prototype, 'speak', { value: guardedSpeak, writable: true, enumerable: true, configurable: true });
  }

  // A sound context runs as soon as it is made: one made before the
  // interaction is held, and asking it to run waits, unanswered, as there.
  var Context = window.AudioContext;
  if (typeof Context !== 'function') return;
  var proto = Context.prototype, construct = Reflect.construct;
  var suspend = proto.suspend, run = proto.resume, state;
  for (var owner = proto; owner && !state; owner = Object.getPrototypeOf(owner)) {
    state = (describe(owner, 'state') || {}).get;
  }
  var GatedContext = {
    AudioContext: function AudioContext() {
      if (new.target === undefined) return apply(Context, this, arguments);
      var made = construct(Context, arguments, new.target);
      if (!active()) apply(suspend, made, []);
      return made;
    }
  }.AudioContext;
  define(GatedContext, 'prototype', { value: proto });
  define(proto, 'constructor', { value: GatedContext, writable: true, enumerable: false, configurable: true });
  var held = {
    resume: function resume() {
      try {
        if (!active() && apply(state, this, []) !== 'closed') return new PromiseType(function () {});
      } catch (e) {
        // Not a sound context: the engine's own refusal follows.
      }
      return apply(run, this, arguments);
    }
  }.resume;
  define(proto, 'resume', { value: held, writable: true, enumerable: true, configurable: true });
  ['AudioContext', 'webkitAudioContext'].forEach(function (name) {
    var own = describe(window, name);
    if (own && own.value === Context) {
      define(window, name, { value: GatedContext, writable: own.writable, enumerable: own.enumerable,
                             configurable: own.configurable });
    }
  });
})();)js";

// Connected only to the default world by install_sound_gate, so it runs for the main world of
// every frame of every page in the process. Each new document in a frame brings a new window
// object and a new signal, so the script is evaluated once per document, and the prototypes it
// replaces belong to that document alone.
void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage*, WebKitFrame* frame, gpointer) {
  // A frame with no context for this world is skipped, and its document then plays sound without
  // the gate. The context comes with a reference of ours, dropped at the end.
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  if (!context) return;
  // A length of -1 takes the script up to its terminating NUL. A script that throws partway leaves
  // its exception with the context, not in the result, and keeps whatever it had already replaced
  // before the throw.
  JSCValue* result = jsc_context_evaluate(context, gate_script, -1);
  // The result is the script's completion value, which is never read; only the reference is
  // dropped, and a null result needs no release.
  if (result) g_object_unref(result);
  g_object_unref(context);
}

}  // namespace

// Called once, when the module starts and before any page exists. A single connection to the
// default world reaches every page and frame later made in the process, so there is no per-page
// step.
void install_sound_gate() {
  // No user data and no disconnection: the handler lasts as long as the process and keeps no state
  // between documents.
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared),
                   nullptr);
}

}  // namespace velmor::framework::gtk
