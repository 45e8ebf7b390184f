// Runs the overlay windows on the desktop window host for the tests: creates
// the declared windows, makes them overlays, places the floating button from
// the given edge and position, and on request starts the monitor follow.
// Prints "placed" once the button was placed, then reads commands from
// stdin: "island" shows the bar in agent mode, "widen" makes it 300 wide,
// "follow" starts the follow thread, "call" and "no call" start and end a
// call as far as the button's visibility goes, "place-and-call EDGE
// POSITION" places the button anew and hides it for a call at once,
// "type" brings the bar forward for typing as the page's text box asks and
// answers with the log line that says whether it got the keyboard,
// "popover X Y" opens the tray menu as a tray click at that corner does,
// "tour" opens the tour card and places it beside the button as its page
// asks once drawn (answered with the side it went to), "quit"
// (or the end of stdin) ends the program. Each command is answered with a
// line once it ran.
//
// With "signed-out" the button is hidden at start without a place, as in
// a first start, and "onboarded" does what the end of the onboarding does.
//
// Usage: overlay_probe CONFIG_DIR EDGE POSITION [signed-out]
#include <glib.h>
#include <unistd.h>

#include <iostream>
#include <string>

#include "app/app_config.h"
#include "port/linux/gtk_window_host.h"
#include "port/linux/linux_desktop.h"
#include "runtime/log.h"
#include "shell/shell_timers.h"
#include "shell/window_requests.h"
#include "support/probe_start.h"
#include "windows/monitor_follow.h"
#include "windows/overlay_windows.h"
#include "windows/tour_window.h"
#include "windows/tray_popover.h"

namespace {
tv::port::GtkWindowHost* g_host = nullptr;
std::unique_ptr<tv::app::MonitorFollow> g_follow;
std::shared_ptr<tv::port::Ports> g_ports;
tv::app::OverlayWindows* g_overlays = nullptr;
tv::Settings g_settings;
bool g_call = false;
std::string g_keyboard_line;

// The shell's delays on the GTK loop.
class LoopTimers final : public tv::app::ShellTimers {
 public:
  tv::SteadyTime now() const override { return std::chrono::steady_clock::now(); }
  void after(tv::Millis delay, std::function<void()> fn) override {
    auto* boxed = new std::function<void()>(std::move(fn));
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()),
        [](gpointer p) -> gboolean {
          (*static_cast<std::function<void()>*>(p))();
          return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
  }
};
std::unique_ptr<tv::app::TrayPopover> g_popover;
std::unique_ptr<tv::app::TourWindow> g_tour;
}  // namespace

int main(int argc, char** argv) {
  const auto dir = tv::test::start_probe(argc, argv, argc > 4 ? 4 : 3,
                                         "overlay_probe CONFIG_DIR EDGE POSITION [signed-out]");
  if (!dir) return 2;
  const std::filesystem::path config_dir = *dir;
  const bool signed_out = argc > 4 && std::string(argv[4]) == "signed-out";
  g_settings.float_edge = argv[2];
  g_settings.float_position = std::stod(argv[3]);

  tv::set_log_sink([](tv::SystemTime, std::string_view line, tv::LogForm) {
    if (line.find("[agent] text box") != std::string_view::npos) g_keyboard_line = line;
  });

  tv::port::GtkHostOptions options;
  options.config_dir = [config_dir] { return std::optional<std::filesystem::path>(config_dir); };
  options.main = tv::port::make_gtk_main_runner();
  auto created = tv::port::GtkWindowHost::create(std::move(options));
  if (!created) {
    std::cerr << "overlay_probe: " << created.error() << "\n";
    return 1;
  }
  auto host = std::move(*created);
  g_host = host.get();
  g_ports = std::make_shared<tv::port::Ports>(tv::port::native::system_port_makers());
  host->set_invoke_handler(
      [](tv::port::InvokeRequest, tv::port::InvokeReply reply) { reply(std::string("null")); });
  for (const auto& spec : tv::app::app_config().windows) {
    if (auto ok = host->create_window(spec); !ok) {
      std::cerr << "overlay_probe: " << ok.error() << "\n";
      return 1;
    }
  }
  for (const char* title : {tv::app::kFloatTitle, tv::app::kIslandTitle, tv::app::kPreviewTitle}) {
    tv::app::make_overlay_window({g_host, g_host, g_host, g_host}, title);
  }

  auto host_fn = [] { return tv::app::OverlayHost{g_host, g_host, g_host, g_host}; };
  auto settings_fn = [] { return g_settings; };
  tv::app::OverlayServices services;
  services.host = host_fn;
  services.drag = std::make_shared<tv::app::FloatDrag>();
  services.settings = settings_fn;
  services.main = host->main_runner();
  services.signed_in = [] { return true; };
  services.call_running = [] { return g_call; };
  services.ports = g_ports;
  static tv::app::OverlayWindows overlays(services);
  g_overlays = &overlays;
  if (signed_out) {
    // The first start: the button waits, hidden and never placed, while
    // the onboarding runs.
    overlays.hide_float();
  } else {
    overlays.place_float_window();
    overlays.refresh_float_visibility();
  }
  std::cout << "placed" << std::endl;

  GIOChannel* in = g_io_channel_unix_new(STDIN_FILENO);
  g_io_add_watch(
      in, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
      [](GIOChannel* ch, GIOCondition, gpointer) -> gboolean {
        gchar* line = nullptr;
        gsize len = 0;
        if (g_io_channel_read_line(ch, &line, &len, nullptr, nullptr) != G_IO_STATUS_NORMAL) {
          g_follow.reset();
          g_host->exit(0);
          return FALSE;
        }
        std::string cmd(line, len);
        g_free(line);
        while (!cmd.empty() && (cmd.back() == '\n' || cmd.back() == '\r')) cmd.pop_back();
        if (cmd == "follow" && !g_follow) {
          tv::app::FollowServices s;
          s.host = [] { return tv::app::OverlayHost{g_host, g_host, g_host, g_host}; };
          s.settings = [] { return g_settings; };
          s.clock = &tv::real_clock();
          s.main = g_host->main_runner();
          s.activity_point = tv::app::desktop_activity_point(g_ports);
          g_follow = std::make_unique<tv::app::MonitorFollow>(std::move(s));
          g_follow->start();
          // What the follow works with, for a failing test's message.
          std::string seen;
          for (const auto& m : g_host->monitors()) {
            seen += " " + std::to_string(m.size.width) + "x" + std::to_string(m.size.height) + "+" +
                    std::to_string(m.position.x) + "+" + std::to_string(m.position.y) + "@" +
                    std::to_string(m.scale_factor);
          }
          std::cout << "following" << seen << std::endl;
        } else if (cmd == "island") {
          g_settings.app_mode = "ai_paste";
          g_overlays->show_island();
          std::cout << "island" << std::endl;
        } else if (cmd == "widen") {
          g_overlays->resize_island(300, 44);
          std::cout << "widened" << std::endl;
        } else if (cmd == "call" || cmd == "no call") {
          g_call = cmd == "call";
          g_overlays->refresh_float_visibility();
          std::cout << cmd << std::endl;
        } else if (cmd.rfind("place-and-call ", 0) == 0) {
          const std::string rest = cmd.substr(15);
          const auto space = rest.find(' ');
          g_settings.float_edge = rest.substr(0, space);
          g_settings.float_position = std::stod(rest.substr(space + 1));
          g_overlays->place_float_window();
          g_call = true;
          g_overlays->refresh_float_visibility();
          std::cout << "placed and hidden" << std::endl;
        } else if (cmd == "onboarded") {
          // What the end of the onboarding does with the button.
          g_overlays->place_float_window();
          g_overlays->show_float();
          tv::app::make_overlay_window({g_host, g_host, g_host, g_host}, tv::app::kFloatTitle);
          tv::app::set_window_flags({g_host, g_host, g_host, g_host}, tv::app::kFloatTitle);
          std::cout << "onboarded" << std::endl;
        } else if (cmd == "type") {
          g_keyboard_line.clear();
          g_overlays->focus_island();
          std::cout << g_keyboard_line << std::endl;
        } else if (cmd.rfind("popover ", 0) == 0) {
          if (!g_popover) {
            g_popover = std::make_unique<tv::app::TrayPopover>(
                tv::app::TrayPopover::Host{*g_host, *g_host, *g_host, *g_host, *g_host,
                                           *g_host->main_runner()},
                std::make_shared<LoopTimers>(), tv::app::ForegroundFacts{});
          }
          const std::string rest = cmd.substr(8);
          const auto space = rest.find(' ');
          g_popover->on_tray_click(
              {{std::stoi(rest.substr(0, space)), std::stoi(rest.substr(space + 1))}, true});
          std::cout << "popover" << std::endl;
        } else if (cmd == "tour") {
          if (!g_tour) {
            g_tour = std::make_unique<tv::app::TourWindow>(
                tv::app::TourWindow::Host{*g_host, *g_host, *g_host, *g_host,
                                          *g_host->main_runner()},
                std::make_shared<LoopTimers>());
          }
          g_tour->start_tour_window();
          // The card's page asks for its place once drawn, after the
          // card was made (900 ms later).
          LoopTimers().after(tv::Millis(1500), [] {
            std::cout << "tour " << g_tour->place_tour_window(200).side << std::endl;
          });
        } else if (cmd == "quit") {
          g_popover.reset();
          g_tour.reset();
          g_follow.reset();
          g_host->exit(0);
          return FALSE;
        }
        return TRUE;
      },
      nullptr);
  const int code = host->run();
  g_follow.reset();
  g_io_channel_unref(in);
  return code;
}
