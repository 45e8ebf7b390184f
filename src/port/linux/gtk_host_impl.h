// The desktop host's shared state, seen by the files that implement its
// roles (gtk_windows.cpp, gtk_page_serving.cpp, gtk_tray.cpp,
// gtk_file_dialogs.cpp, gtk_global_shortcuts.cpp, gtk_process.cpp). Private to
// port/linux: it names GTK and WebKit types.
//
// Threads: main thread only, like the host.
#pragma once

#include <X11/Xlib.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
// Xlib's macros collide with the project's names.
#undef Status
#undef None

#include <climits>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "port/linux/gtk_window_host.h"
#include "port/linux/status_notifier_item.h"
#include "port/local_file_server.h"

namespace tv::port {

// A key grabbed on the root window for a global shortcut.
struct KeyGrab {
  unsigned keycode = 0;
  unsigned modifiers = 0;  // X11 modifier masks
  std::function<void()> on_press;
};

// The icon's pixels as a pixbuf that borrows them (they live for the process).
GdkPixbuf* pixbuf_from(const RawIcon& icon);

struct GtkWindowHost::Impl {
  GtkHostOptions options;
  // GTK runs on its Wayland backend: the compositor offers the layer shell
  // that the overlay windows need.
  bool wayland = false;
  WebKitWebContext* context = nullptr;
  PageFiles files;
  std::unique_ptr<PageBridgeCore> bridge;
  std::shared_ptr<PageEvents> events;
  GtkWindowHost* owner = nullptr;
  // Destroyed after the windows (members go after the host's destructor
  // body), so no page still reads from it when it stops.
  std::unique_ptr<LocalFileServer> local_files;
  // What pages put before a path to load it; never a page's own scheme.
  std::string local_file_base;

  struct Window {
    std::string label;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    WebKitUserContentManager* content = nullptr;
    // Known only to the bridge script of the window's top frame, which
    // starts every message with it; messages without it are refused.
    std::string bridge_key;
    bool focused = false;
    bool shared_page_process = false;
    bool dragging_files = false;
    // The web view asks for a drag's data as soon as it enters, so the paths
    // usually arrive before the drop; the drop notice waits for the drop.
    std::vector<std::string> drag_paths;
    bool drop_pending = false;
    int drop_x = 0;
    int drop_y = 0;
    PhysicalPosition last_position{INT32_MIN, INT32_MIN};
    PhysicalSize last_size;
    // Where the window belongs (GDK's logical pixels): the last place asked
    // for, or where it was moved after that request had been carried out.
    // The window manager places a window that is shown again anew, so a
    // hidden window is put back here before it is shown.
    std::optional<std::pair<int, int>> place;
    // A place was asked for and the window has not been seen there yet:
    // moves reported meanwhile are the old place's, not the window's.
    bool place_pending = false;
    bool resizable = true;
    // On a Wayland compositor with the layer shell, an overlay window is a
    // layer surface: no window manager places it, the host anchors it at
    // the top-left corner of its output with `place` as the offset.
    bool layer = false;
    // A layer surface asked for the keyboard holds it exclusively until it
    // has it, then lets go so that a click elsewhere takes it away again.
    bool claiming_keyboard = false;
    // Clicks pass through the whole window (set_ignore_cursor_events).
    bool ignore_cursor = false;
    // Its entry in the list of the program's own Wayland windows, or 0.
    std::uint64_t own_id = 0;
    // Without a compositor a transparent window is clipped to what its page
    // draws (gtk_window_shape.cpp): whether it carries a shape now, a
    // snapshot under way and a change reported meanwhile, the pause after a
    // snapshot, and what cancels a snapshot when the window goes.
    bool transparent = false;
    bool shaped = false;
    bool shape_busy = false;
    bool shape_again = false;
    guint shape_timer = 0;
    GCancellable* shape_cancel = nullptr;
    std::function<void(const WindowEvent&)> on_event;
    std::vector<std::function<void(const WindowEvent&)>> listeners;
    Impl* impl = nullptr;
  };
  std::map<std::string, std::unique_ptr<Window>> windows;

  // The tray: a StatusNotifierItem while a panel shows it, else the XEmbed
  // status icon (made when first needed, hidden while the item is shown).
  bool tray_made = false;
  TraySpec tray_spec;
  std::unique_ptr<StatusNotifierItem> tray_item;
  GtkStatusIcon* tray = nullptr;
  guint tray_idle = 0;  // makes the status icon once the loop runs
  std::function<void(const TrayClick&)> on_tray_click;

  // Hidden windows' pages (label, address) wait for the first shown window
  // to be mapped.
  bool shown_window_pending = false;
  bool first_window_mapped = false;
  guint deferred_source = 0;  // the idle or fallback timer that loads them
  std::vector<std::pair<std::string, std::string>> deferred_loads;

  std::vector<KeyGrab> grabs;
  bool filter_installed = false;

  // popover, menus, dock: the one pop-up menu that may be open
  // (gtk_menus.cpp), and whether each window is minimized.
  struct OpenMenu {
    MenuHandle handle = 0;
    GtkWidget* menu = nullptr;  // a reference of our own while open
    std::map<std::string, GtkWidget*> items;
    std::function<void(const std::string&)> on_choice;
    std::string chosen;
  };
  std::unique_ptr<OpenMenu> open_menu;
  // The small message window that may be open (gtk_menus.cpp).
  GtkWidget* message_window = nullptr;
  MenuHandle last_menu = 0;
  void close_open_menu();

  int exit_code = 0;
  bool restarting = false;
  bool exiting = false;
  std::function<void()> on_exit;

  Window* find(const std::string& label) const {
    auto it = windows.find(label);
    return it == windows.end() ? nullptr : it->second.get();
  }

  double scale(const Window& w) const {
    if (w.layer) {
      if (GdkMonitor* m = layer_monitor(w)) return gdk_monitor_get_scale_factor(m);
    }
    return gtk_widget_get_scale_factor(w.window);
  }

  // The handler and listeners may close the window: they run from copies.
  void notify(Window& w, WindowEvent e) {
    auto handler = w.on_event;
    auto listeners = w.listeners;
    if (handler) handler(e);
    for (auto& l : listeners) l(e);
  }

  // --- pages and local files (gtk_page_serving.cpp) ---
  // The web context every window shares, with the page and local-file schemes.
  void make_web_context();
  // The web view of a new window with the bridge in its top frame.
  WebKitWebView* make_page_view(Window& w, const WindowSpec& spec);
  // Loads the page at `url` (relative to the page origin) into the window.
  void load_page(Window& w, const std::string& url);
  // Moves the window and makes that its place.
  void move_to(Window& w, int x, int y);
  // --- layer surfaces (gtk_layer_windows.cpp) ---
  // Makes the new window a layer surface (before it is realized).
  void make_layer_surface(Window& w, const WindowSpec& spec);
  // The output a layer surface is on: the one under its place.
  GdkMonitor* layer_monitor(const Window& w) const;
  // Puts the layer surface at (x, y) logical pixels of the whole layout.
  void move_layer(Window& w, int x, int y);
  // The window's position changed: its handlers and page hear it.
  void report_position(Window& w);
  // The keyboard for a layer surface: none, on a click, or at once.
  void set_layer_keyboard(Window& w, bool focusable);
  // Asks the compositor for the keyboard at once; false when the window
  // takes none or has it already.
  bool claim_keyboard(Window& w);
  // A hidden window's place, asked for again just before it is shown.
  void restore_place(Window& w);
  void deliver(const std::string& label, const std::string& text);
  static void serve_page(WebKitURISchemeRequest* request, gpointer data);
  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value,
                                    WebKitScriptMessageReply* reply, gpointer data);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer data);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data);

  // --- windows (gtk_windows.cpp) ---
  // The X server's monitors when it knows more than GDK lists; else nothing.
  std::optional<std::vector<MonitorInfo>> server_monitors() const;
  static gboolean on_first_map(GtkWidget* widget, GdkEvent* event, gpointer data);
  void defer_page(const std::string& label, const std::string& url);
  void load_deferred_pages();
  static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer data);
  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data);
  static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data);
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data);
  static void on_destroy(GtkWidget*, gpointer data);
  // Files dragged onto a window: the page hears enter/over/leave/drop with
  // the paths (known once the data arrives) and the pointer position.
  static std::string drop_json(const std::vector<std::string>& paths, int x, int y);
  static gboolean on_drag_motion(GtkWidget*, GdkDragContext*, gint x, gint y, guint, gpointer data);
  static void on_drag_leave(GtkWidget*, GdkDragContext*, guint, gpointer data);
  void emit_drop(Window& w, int x, int y);
  static gboolean on_drag_drop(GtkWidget*, GdkDragContext*, gint x, gint y, guint, gpointer data);
  static void on_drag_data(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData* sel, guint,
                           guint, gpointer data);
  // Only windows that can be resized are maximised; others keep their size.
  Result<std::string> toggle_maximize(const std::string& label);
  MonitorInfo monitor_info(GdkMonitor* m) const;

  // --- shapes of transparent windows without a compositor (gtk_window_shape.cpp) ---
  // The screen whose compositor is watched, once a transparent window exists.
  GdkScreen* composited_screen = nullptr;
  // True while the window is transparent and no compositor blends it.
  bool clipped_by_shape(const Window& w) const;
  // True while its clicks are limited to the pixels its page draws: when
  // clipped, and for a transparent layer surface (blended, but its
  // transparent parts let clicks through to the windows below).
  bool input_follows_drawing(const Window& w) const;
  // Lets the window's page report changes of what it draws; an empty shape
  // until the first report when no compositor runs.
  void watch_shape(Window& w);
  // Takes a snapshot of the page and makes its drawn pixels the shape.
  void request_shape(Window& w);
  void shape_taken(Window& w, cairo_surface_t* shot);
  // A compositor came or went: every transparent window anew.
  void reshape_all();
  // The window goes: no snapshot or pause may reach it afterwards.
  void forget_shape(Window& w);

  // --- global shortcuts (gtk_global_shortcuts.cpp) ---
  static GdkFilterReturn key_filter(GdkXEvent* xevent, GdkEvent*, gpointer data);

  // --- tray (gtk_tray.cpp) ---
  void tray_clicked(GtkStatusIcon* icon, bool left);
  void tray_click(const TrayClick& c);
  void show_status_icon(bool on);
  static void on_tray_activate(GtkStatusIcon* icon, gpointer data);
  static void on_tray_menu(GtkStatusIcon* icon, guint, guint, gpointer data);

  // --- process (gtk_process.cpp) ---
  // Replaces the process with a fresh start of the same program (after the
  // loop has ended for a restart).
  void start_afresh();
};

}  // namespace tv::port
