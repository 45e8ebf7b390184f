// The page side of the bridge, injected before any page script runs.
#include <nlohmann/json.hpp>

#include "port/page_bridge_core.h"

namespace tv::port {

namespace {

// Each call stores its promise under a new id before sending, so a reply that arrives during
// send() still finds it; if send() throws, the entry is removed and the promise rejected. invoke
// passes its arguments as JSON text, op as an object. Both collect the channel ids found in the
// arguments, and the reply removes those channels. Every listen sends event:listen, but
// event:unlisten goes out only when the last handler leaves: two handlers on "ping" cause two
// listens and one unlisten. Events run over a copy of the handlers, so one may unlisten while they
// are being called.
constexpr const char* kBridge = R"js(
(function () {
  "use strict";
  if (window.__TALVORUNA__) return;
  var transport = __TRANSPORT__;
  var label = __LABEL__;
  var fileBase = __FILE_BASE__;
  var nextCall = 1;
  var nextChannel = 1;
  var calls = new Map();
  var channels = new Map();
  var listeners = new Map();
  var nextListener = 1;

  function Channel() {
    this.id = nextChannel++;
    this.onmessage = function () {};
    channels.set(this.id, this);
  }
  Channel.prototype.toJSON = function () { return { __channel__: this.id }; };

  // A failed call rejects with {code, message}; a failure of the bridge
  // itself (a message that cannot be sent) has the code "failed".
  function failure(e) {
    if (e && typeof e === "object" && typeof e.code === "string") {
      return Object.freeze({ code: e.code, message: String(e.message) });
    }
    return Object.freeze({ code: "failed", message: String(e && e.message ? e.message : e) });
  }

  function call(body, argsText, used) {
    return new Promise(function (resolve, reject) {
      var id = nextCall++;
      body.id = id;
      if (argsText !== undefined) body.args = argsText;
      calls.set(id, { resolve: resolve, reject: reject, used: used });
      try {
        transport.send(JSON.stringify(body));
      } catch (e) {
        calls.delete(id);
        reject(failure(e));
      }
    });
  }

  function encodeArgs(args, used) {
    return JSON.stringify(args === undefined ? {} : args, function (k, v) {
      if (v && typeof v === "object" && typeof v.__channel__ === "number") used.push(v.__channel__);
      return v;
    });
  }

  function invoke(command, args) {
    var used = [];
    var text;
    try { text = encodeArgs(args, used); } catch (e) { return Promise.reject(failure(e)); }
    return call({ kind: "invoke", command: String(command) }, text, used);
  }

  function op(name, args) {
    var used = [];
    var obj;
    try { obj = JSON.parse(encodeArgs(args, used)); } catch (e) { return Promise.reject(failure(e)); }
    return call({ kind: "op", op: String(name), args: obj }, undefined, used);
  }

  function listen(event, handler) {
    var set = listeners.get(event);
    var first = !set;
    if (first) { set = new Map(); listeners.set(event, set); }
    var id = nextListener++;
    set.set(id, handler);
    var unlisten = function () {
      var s = listeners.get(event);
      if (!s || !s.delete(id)) return;
      if (s.size === 0) {
        listeners.delete(event);
        op("event:unlisten", { event: event }).catch(function () {});
      }
    };
    // The answer may carry the latest state the host holds for the event;
    // only the new handler gets it, marked as a replay.
    return op("event:listen", { event: event }).then(function (answer) {
      var now = listeners.get(event);
      if (answer && typeof answer === "object" && "replay" in answer && now && now.has(id)) {
        try { handler({ event: event, payload: answer.replay, replayed: true }); } catch (e) { console.error(e); }
      }
      return unlisten;
    }, function (e) { unlisten(); throw e; });
  }

  function deliver(text) {
    var m = JSON.parse(text);
    if (m.kind === "reply") {
      var c = calls.get(m.id);
      if (!c) return;
      calls.delete(m.id);
      c.used.forEach(function (ch) { channels.delete(ch); });
      if (m.ok) c.resolve(m.value);
      else c.reject(failure(m.error));
    } else if (m.kind === "event") {
      var set = listeners.get(m.event);
      if (!set) return;
      Array.from(set.values()).forEach(function (h) {
        try { h({ event: m.event, payload: m.payload }); } catch (e) { console.error(e); }
      });
    } else if (m.kind === "channel") {
      var ch = channels.get(m.id);
      if (ch) { try { ch.onmessage(m.message); } catch (e) { console.error(e); } }
    }
  }

  Object.defineProperty(window, "__TALVORUNA_INTERNAL__", {
    value: Object.freeze({ deliver: deliver }), writable: false, configurable: false
  });
  Object.defineProperty(window, "__TALVORUNA__", {
    value: Object.freeze({
      label: label,
      invoke: invoke,
      op: op,
      listen: listen,
      emit: function (event, payload, options) {
        var lasting = !!(options && options.lasting);
        return op("event:emit", { event: event, payload: payload, lasting: lasting });
      },
      emitTo: function (target, event, payload) {
        return op("event:emit_to", { label: target, event: event, payload: payload });
      },
      Channel: Channel,
      convertFileSrc: function (path) { return fileBase + encodeURIComponent(path); }
    }),
    writable: false, configurable: false
  });
})();
)js";

// Fills in the first place where key occurs and leaves s unchanged if there is none. That is
// enough here because each placeholder stands once in the script; a second use of one would stay
// unfilled and break the script in the page.
void replace(std::string& s, const std::string& key, const std::string& value) {
  const auto at = s.find(key);
  if (at != std::string::npos) s.replace(at, key.size(), value);
}

}  // namespace

// Works on a copy of the template, so each page gets its own label. transport_js goes in as it
// stands, because it is an expression to be evaluated and not a value. Every search starts again
// at the front of the text filled in so far, so transport_js must not contain __LABEL__ or
// __FILE_BASE__, nor the label __FILE_BASE__.
std::string page_bridge_script(const std::string& label, const std::string& transport_js,
                               const std::string& file_base) {
  std::string s = kBridge;
  // Values go in as JSON literals, never as raw text.
  replace(s, "__TRANSPORT__", transport_js);
  // dump() adds the quotes and escapes: the label float becomes "float", and a"b becomes "a\"b",
  // so a label cannot end the string early. It throws on text that is not UTF-8, so label and
  // file_base must be valid UTF-8.
  replace(s, "__LABEL__", nlohmann::json(label).dump());
  // The page appends the encoded path directly to this base, with no separator of its own: /a b is
  // added as %2Fa%20b. The base must therefore already end where the path is to begin.
  replace(s, "__FILE_BASE__", nlohmann::json(file_base).dump());
  return s;
}

}  // namespace tv::port
