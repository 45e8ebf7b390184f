// Drives the desktop window host for the tests: creates the three declared
// windows, then checks the page bridge from inside the pages (commands,
// errors, events by label and broadcast, channels, the page grant, the page
// server and local files). Prints "PASS name" or "FAIL name: detail" per
// check, then "CHECKS DONE", and keeps the windows open until a line arrives on stdin (or it
// closes).
//
// Usage: page_host_probe CONFIG_DIR
#include <glib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>

#include "app/app_config.h"
#include "bridge/page_events.h"
#include "call/recording_files.h"
#include "port/linux/gtk_window_host.h"
#include "runtime/main_thread.h"
#include "runtime/threads.h"
#include "support/probe_start.h"

using tv::port::GtkWindowHost;

namespace {

// One check: the script in body runs inside the page of the window called label, and the JSON text
// it returns must equal expected character for character, so key order and spacing count.
struct Step {
  std::string name;
  std::string label;
  std::string body;
  std::string expected;  // JSON text of the expected value
  bool poll = false;     // repeat until it matches (or time runs out)
  // Runs once, ahead of the first attempt only, even when the step is polled.
  std::function<void()> before;
};

// Borrowed from the pointer that main owns; callbacks without captures reach the host through it.
GtkWindowHost* g_host = nullptr;
std::deque<Step> g_steps;
int g_failures = 0;
// Set afresh by next() for each step and read only after a polled step's script has answered, so
// it can't cut short a script that never does. Scripts that may hang carry their own timeout.
std::chrono::steady_clock::time_point g_deadline;

// Declared ahead because run_step and next call each other.
void next();

// Only queues the step; nothing runs until main calls next(). The order of the calls is the order
// of the checks, and many rely on what earlier ones left in the pages, such as window.__got.
void add(std::string name, std::string label, std::string body, std::string expected,
         bool poll = false, std::function<void()> before = {}) {
  g_steps.push_back({std::move(name), std::move(label), std::move(body), std::move(expected), poll,
                     std::move(before)});
}

// Starts one attempt and returns; the verdict falls in the callback, which either moves on to the
// next step or schedules another attempt of this one.
void run_step(Step step) {
  if (step.before) {
    step.before();
    // Cleared so that a retry doesn't repeat it. Otherwise a second attempt at the ping step would
    // emit 1 and 2 again, and the page's list could grow past the two entries expected.
    step.before = nullptr;
  }
  // The step is copied into the callback, not moved, because its label and body are arguments of
  // the same call. The lambda is mutable so that a retry can move the copy out.
  g_host->run_page_script(step.label, step.body, [step](tv::Result<std::string> r) mutable {
    // An error becomes plain text with a prefix, which equals none of the expected JSON values, so
    // it counts as a mismatch and a polled step tries again.
    const std::string got = r ? *r : "error: " + r.error();
    if (got == step.expected) {
      std::cout << "PASS " << step.name << std::endl;
      return next();
    }
    if (step.poll && std::chrono::steady_clock::now() < g_deadline) {
      // GLib takes a plain function pointer, so the lambda can't capture and the step travels as
      // the data pointer.
      g_timeout_add(
          100,
          [](gpointer p) -> gboolean {
            // Takes back ownership of the step allocated below. The source must then be removed,
            // since a second run would use the freed pointer.
            std::unique_ptr<Step> s(static_cast<Step*>(p));
            run_step(std::move(*s));
            return G_SOURCE_REMOVE;
          },
          new Step(std::move(step)));
      return;
    }
    // A failure is counted and the remaining checks still run.
    ++g_failures;
    std::cout << "FAIL " << step.name << ": got " << got << ", expected " << step.expected
              << std::endl;
    next();
  });
}

// Called once by main and then after each verdict, so only one step is in progress at a time.
void next() {
  if (g_steps.empty()) {
    std::cout << (g_failures ? "SOME FAILED" : "ALL PASSED") << std::endl;
    std::cout << "CHECKS DONE" << std::endl;
    return;
  }
  Step s = std::move(g_steps.front());
  g_steps.pop_front();
  // The 20 seconds cover all attempts of a step together, since retries go straight to run_step
  // and don't pass here.
  g_deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  run_step(std::move(s));
}

}  // namespace

// The probe's own event, declared like the program's.
struct Ping {
  int n = 0;
  TV_PAGE_RECORD(Ping, TV_KEY(n, "n"));
};
// The name must be the one the pages pass to listen, and Ping{1} reaches them as the payload
// {"n":1}.
constexpr tv::bridge::Event<Ping> kPing{"ping"};

int main(int argc, char** argv) {
  const auto dir = tv::test::start_probe(argc, argv, 1, "page_host_probe CONFIG_DIR");
  if (!dir) return 2;
  const std::filesystem::path config_dir = *dir;
  tv::test::plant_private_files(config_dir);
  // A saved file that tries to reach the bridge when an app page frames it.
  std::ofstream(config_dir / "recordings" / "call-1" / "framed.html")
      << "<!doctype html><script>window.webkit.messageHandlers.talvoruna.postMessage("
         "JSON.stringify({kind: 'invoke', command: 'framed_probe', id: 900, args: '{}'}));"
         "</script>";

  // A saved call's stereo recording as the call writes it: 2 s of 16 kHz.
  {
    // 2 s of 16000 frames at 4 bytes per stereo frame makes 128000 zero bytes. The audio check
    // further down expects a duration of exactly 2 from this.
    const std::string silence(2 * 16000 * 4, '\0');
    const auto header = tv::call::wav_header(2, silence.size());
    // The enclosing braces end the stream's life, so the file is flushed and closed before any
    // page asks for it.
    std::ofstream wav(config_dir / "recordings" / "call-1" / "recording.wav", std::ios::binary);
    wav.write(header.data(), static_cast<std::streamsize>(header.size()));
    wav << silence;
  }

  const auto& config = tv::app::app_config();
  tv::port::GtkHostOptions options;
  options.config_dir = [config_dir] { return std::optional<std::filesystem::path>(config_dir); };
  options.window_icon = config.window_icon;
  options.main = tv::port::make_gtk_main_runner();
  auto created = GtkWindowHost::create(std::move(options));
  if (!created) {
    std::cerr << "page_host_probe: " << created.error() << "\n";
    return 1;
  }
  auto host = std::move(*created);
  g_host = host.get();

  // Stands in for the program's commands. Each reply is JSON text: the sum 5 is sent as 5, while a
  // string needs its own quotes, as in the streaming reply.
  host->set_invoke_handler([&](tv::port::InvokeRequest req, tv::port::InvokeReply reply) {
    const auto args = nlohmann::json::parse(req.args_json);
    if (req.command == "add") {
      return reply(nlohmann::json(args["a"].get<int>() + args["b"].get<int>()).dump());
    }
    if (req.command == "stream") {
      // A page's Channel object arrives among the arguments as an object holding its number under
      // this key.
      const auto channel = args["onEvent"]["__channel__"].get<std::uint64_t>();
      const std::string label = req.window_label;
      // Streamed from another thread, as the back-end's streaming commands do.
      auto events = g_host->page_events();
      // Everything is captured by value because the handler returns while the detached thread is
      // still sending. The reply goes last: the page returns its list as soon as the call
      // resolves, so an earlier reply could leave messages out.
      std::thread([events, label, channel, reply] {
        for (int i = 1; i <= 3; ++i) events->channel_send(label, channel, std::to_string(i));
        reply(std::string("\"done\""));
      }).detach();
      return;
    }
    // Counts the commands that frames managed to send (none may arrive).
    static int framed_calls = 0;
    // Sent only by the script in framed.html and by the one a later check puts into an empty
    // frame. The pages read the tally with framed_count and expect 0.
    if (req.command == "framed_probe") {
      ++framed_calls;
      return reply(std::string("null"));
    }
    if (req.command == "framed_count") return reply(std::to_string(framed_calls));
    // The page receives this as an object with the code unknown_command and this sentence, which
    // the second command check compares word for word.
    reply(tv::err(tv::ErrorCode::UnknownCommand, "Command " + req.command + " not found"));
  });
  std::vector<std::string> emitted;
  host->set_page_event_handler([&](const tv::port::PageEmitted& e) {
    emitted.push_back(e.source_label + ">" + e.target_label.value_or("*") + ":" + e.event);
  });

  for (const auto& spec : config.windows) {
    if (auto ok = host->create_window(spec); !ok) {
      std::cerr << "page_host_probe: " << ok.error() << "\n";
      return 1;
    }
  }

  // Polled first for all three windows, because pages load while the loop runs. Most later checks
  // aren't polled and need the bridge object and the document to be there already.
  const std::string ready =
      "return document.readyState === 'complete' && !!window.__TALVORUNA__ && "
      "!!document.getElementById('root');";
  for (const char* label : {"float", "island", "preview"}) {
    add(std::string("page loads in ") + label, label, ready, "true", true);
  }
  add("command answers", "float", "return await window.__TALVORUNA__.invoke('add', {a: 2, b: 3});",
      "5");
  add("unknown command rejects with its code and sentence", "island",
      "try { await window.__TALVORUNA__.invoke('no_such_command'); return 'resolved'; }"
      " catch (e) { return typeof e + ': ' + e.code + ': ' + e.message; }",
      "\"object: unknown_command: Command no_such_command not found\"");
  // The list is kept on the page's window object so that later steps, each a separate script, can
  // read it. Both listeners must be registered before the next step emits.
  for (const char* label : {"float", "island"}) {
    add(std::string("listen in ") + label, label,
        "window.__got = []; await window.__TALVORUNA__.listen('ping', "
        "e => window.__got.push(e.payload)); return true;",
        "true");
  }
  auto events = host->page_events();
  // The island should get both events in order. Float, checked next, should hold only n 2; an n 1
  // there would mean that a labelled event had leaked.
  add("event to one label, then to all", "island", "return window.__got;", "[{\"n\":1},{\"n\":2}]",
      true, [events] {
        tv::bridge::emit_to(events, "island", kPing, Ping{1});
        tv::bridge::emit_all(events, kPing, Ping{2});
      });
  add("broadcast reaches float, label event does not", "float", "return window.__got;",
      "[{\"n\":2}]", true);
  add("page emits to one window", "preview",
      "await window.__TALVORUNA__.emitTo('island', 'ping', {n: 3}); return true;", "true");
  // Three entries: n 1 by label, n 2 by broadcast and n 3 from the preview page.
  add("island hears the page's event", "island", "return window.__got.length;", "3", true);
  add("float does not", "float", "return window.__got.length;", "1");
  // Emits to every window after unlistening, then waits 200 ms so that a late delivery would still
  // show. The length stays 1, the earlier broadcast.
  add("after unlisten nothing arrives", "float",
      "const un = await window.__TALVORUNA__.listen('solo', e => window.__got.push(e.payload));"
      " un(); await window.__TALVORUNA__.emit('solo', 9);"
      " await new Promise(r => setTimeout(r, 200)); return window.__got.length;",
      "1");
  add("channel streams three messages then resolves", "float",
      "const got = []; const ch = new window.__TALVORUNA__.Channel();"
      " ch.onmessage = m => got.push(m);"
      " const r = await window.__TALVORUNA__.invoke('stream', {onEvent: ch});"
      " return [got, r];",
      "[[1,2,3],\"done\"]");
  add("operation outside the grant is refused", "preview",
      "try { await window.__TALVORUNA__.op('window:set_size', {}); return 'ok'; }"
      " catch (e) { return [e.code, e.message]; }",
      "[\"not_allowed\",\"window:set_size is not allowed\"]");
  add("granted operation answers", "preview",
      "return await window.__TALVORUNA__.op('window:title');", "\"Talvoruna Preview\"");
  add("double click on a drag area toggles maximised", "island",
      "return await window.__TALVORUNA__.op('window:internal_toggle_maximize');", "null");
  add("link rule refuses a file address", "island",
      "try { await window.__TALVORUNA__.op('opener:open_url', {url: 'file:///etc/passwd'});"
      " return 'ok'; } catch (e) { return [e.code, e.message]; }",
      "[\"failed\",\"This address can't be opened.\"]");
  add("missing file answers the start page", "float",
      "const r = await fetch('/assets/missing-file.js');"
      " return (await r.text()).includes('<div id=\"root\"></div>');",
      "true");
  const std::string file = (config_dir / "recordings" / "call-1" / "audio.txt").string();
  // Both ends of the range count, so 6-14 is nine bytes, the length of "recording", and 206 marks
  // a partial answer. Dumping the path as JSON quotes and escapes it into a valid script string.
  add("recording file with a range", "float",
      "const r = await fetch(window.__TALVORUNA__.convertFileSrc(" + nlohmann::json(file).dump() +
          "), {headers: {Range: 'bytes=6-14'}});"
          " return [r.status, await r.text()];",
      "[206,\"recording\"]");
  // The calls page plays a recording from its local-file address in an audio
  // element, which WebKit hands to GStreamer.
  const std::string wav = (config_dir / "recordings" / "call-1" / "recording.wav").string();
  // Each outcome settles the promise, including the 8 second timeout, so a stuck media pipeline
  // gives a failed check and not a run that stops here.
  add("a saved recording plays in an audio element", "float",
      "const a = new Audio(); a.preload = 'metadata';"
      " return await new Promise(done => {"
      " a.onloadedmetadata = () => done(a.duration);"
      " a.onerror = () => done('error ' + (a.error ? a.error.code : '?'));"
      " setTimeout(() => done('timed out'), 8000);"
      " a.src = window.__TALVORUNA__.convertFileSrc(" +
          nlohmann::json(wav).dump() + "); });",
      "2");
  // The path keeps its ".." and so begins like one inside recordings, though it leads to
  // config.json above that folder. A check of the prefix alone would let it through.
  const std::string outside = (config_dir / "recordings" / ".." / "config.json").string();
  add("file outside recordings is refused", "float",
      "try { const r = await fetch(window.__TALVORUNA__.convertFileSrc(" +
          nlohmann::json(outside).dump() + ")); return r.status; } catch (e) { return 'refused'; }",
      "403");
  const std::string framed =
      nlohmann::json((config_dir / "recordings" / "call-1" / "framed.html").string()).dump();
  add("a local file is served with headers that forbid script", "float",
      "const r = await fetch(window.__TALVORUNA__.convertFileSrc(" + framed +
          ")); return [r.status, r.headers.get('Content-Security-Policy'),"
          " r.headers.get('X-Content-Type-Options')];",
      "[200,\"sandbox\",\"nosniff\"]");
  // A blank address shows that the frame never left its empty document. Had a document of another
  // origin loaded, reading its address would throw and give 'loaded'. The count of 0 confirms that
  // the file's script sent nothing that arrived.
  add("a frame never loads a local file as its document", "float",
      "const f = document.createElement('iframe'); f.src = window.__TALVORUNA__.convertFileSrc(" +
          framed +
          "); document.body.appendChild(f); await new Promise(r => setTimeout(r, 1500));"
          " let where; try { where = f.contentWindow.location.href; } catch (e) { where = "
          "'loaded'; } f.remove(); return [where, await "
          "window.__TALVORUNA__.invoke('framed_count')];",
      "[\"about:blank\",0]");
  // An iframe without an address shares its parent's origin, so the page can put a script into it.
  // The true shows that the script found the handler and posted, so the 0 means a refused message
  // and not one that was never sent.
  add("a frame's own message to the bridge is refused", "float",
      "const f = document.createElement('iframe'); document.body.appendChild(f);"
      " const s = f.contentDocument.createElement('script');"
      " s.textContent = \"window.parent.__frameRan = !!(window.webkit &&"
      " window.webkit.messageHandlers && window.webkit.messageHandlers.talvoruna);"
      " if (window.parent.__frameRan) window.webkit.messageHandlers.talvoruna.postMessage("
      "JSON.stringify({kind: 'invoke', command: 'framed_probe', id: 901, args: '{}'}));\";"
      " f.contentDocument.body.appendChild(s); await new Promise(r => setTimeout(r, 1000));"
      " f.remove(); return [window.__frameRan, await "
      "window.__TALVORUNA__.invoke('framed_count')];",
      "[true,0]");

  // The onboarding videos are embedded page files. WebKit's media pipeline
  // reads no page-scheme address, so the pages play them from a blob of their
  // bytes, decoded by GStreamer (the codec packages of scripts/install-deps).
  add("an embedded video plays, silent", "float",
      "const v = document.createElement('video'); v.muted = true;"
      " v.src = URL.createObjectURL(await (await fetch('/media/welcome.mp4')).blob());"
      " document.body.appendChild(v);"
      " const played = await Promise.race([v.play().then(() => 'playing', e => String(e)),"
      " new Promise(r => setTimeout(() => r('timed out'), 8000))]);"
      " const facts = [played, v.videoWidth, v.videoHeight, Math.round(v.duration * 100) / 100];"
      " v.remove(); return facts;",
      "[\"playing\",540,720,9.92]");

  // A message nested far deeper than any page needs, posted straight to the
  // handler (before "kind", and inside a call's arguments), is refused; the
  // host lives and answers the next call.
  add("deeply nested messages are refused and the bridge lives", "float",
      "const deep = '['.repeat(100000) + ']'.repeat(100000);"
      " const post = t => window.webkit.messageHandlers.talvoruna.postMessage(t);"
      " post('{\"deep\":' + deep + ',\"kind\":\"invoke\",\"id\":900001,\"command\":\"add\"}');"
      " post(JSON.stringify({kind: 'invoke', id: 900002, command: 'add', args: '{\"a\":' + deep + "
      "'}'}));"
      " post('{\"kind\":\"op\",\"id\":900003,\"op\":\"window:title\",\"args\":{\"a\":' + deep + "
      "'}}');"
      " await new Promise(r => setTimeout(r, 300));"
      " return await window.__TALVORUNA__.invoke('add', {a: 2, b: 3});",
      "5");

  // Starts the chain; from here the callbacks carry it on while host->run() below turns the loop.
  next();
  // The windows stay until the test writes a line or closes stdin.
  GIOChannel* in = g_io_channel_unix_new(STDIN_FILENO);
  g_io_add_watch(
      in, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR),
      [](GIOChannel*, GIOCondition, gpointer) -> gboolean {
        // Any input, or its end, closes the windows.
        char buf[64];
        (void)::read(STDIN_FILENO, buf, sizeof buf);
        // Uses the failures counted so far, so input that arrives before "CHECKS DONE" ends the
        // run without the remaining checks.
        g_host->exit(g_failures ? 1 : 0);
        return G_SOURCE_REMOVE;
      },
      nullptr);
  // Blocks until exit is called. The page event handler refers to a local of main, which stays
  // alive for as long as the loop runs.
  const int code = host->run();
  // Drops only main's reference; the watch holds its own until its source is removed.
  g_io_channel_unref(in);
  return code;
}
