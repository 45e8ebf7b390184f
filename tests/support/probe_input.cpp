/*
 * Ties a probe's standard input to the GLib main loop: a heap-held pair of callbacks travels with
 * the watch as its user data, and the source's destroy notify frees it.
 */
#include "support/probe_input.h"

#include <glib.h>
#include <unistd.h>

#include "support/probe_start.h"

namespace tv::testing {

namespace {

struct ProbeInput {
  std::function<bool(const std::string&)> on_line;
  std::function<void()> on_end;
};

gboolean on_input(GIOChannel* ch, GIOCondition, gpointer data) {
  auto* input = static_cast<ProbeInput*>(data);
  gchar* line = nullptr;
  gsize len = 0;
  bool go_on = false;
  // Any status but NORMAL, end of input and read errors alike, leaves go_on false and so ends the
  // reading.
  if (g_io_channel_read_line(ch, &line, &len, nullptr, nullptr) == G_IO_STATUS_NORMAL) {
    std::string text(line, len);
    g_free(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    go_on = input->on_line(text);
  }
  if (go_on) return G_SOURCE_CONTINUE;
  // Runs before the source is removed, while the callbacks still exist.
  if (input->on_end) input->on_end();
  return G_SOURCE_REMOVE;
}

}  // namespace

void read_probe_lines(std::function<bool(const std::string& line)> on_line,
                      std::function<void()> on_end) {
  GIOChannel* in = g_io_channel_unix_new(STDIN_FILENO);
  g_io_add_watch_full(in, G_PRIORITY_DEFAULT,
                      static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_input,
                      new ProbeInput{std::move(on_line), std::move(on_end)},
                      [](gpointer data) { delete static_cast<ProbeInput*>(data); });
  // The watch holds its own reference to the channel.
  g_io_channel_unref(in);
}

void say_ready_when_running() {
  // Idle priority is below the input watch's, so lines already waiting are handled before READY.
  g_idle_add(
      [](gpointer) -> gboolean {
        test::say("READY");
        return G_SOURCE_REMOVE;
      },
      nullptr);
}

}  // namespace tv::testing
