#include "port/linux/gtk_window_host.h"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <unistd.h>
#include <webkit2/webkit2.h>
// Xlib's macros collide with the project's names.
#undef Status
#undef None

#include <cmath>
#include <fstream>
#include <map>
#include <thread>
#include <vector>

#include "port/linux/local_file_stream.h"
#include "port/linux/status_notifier_item.h"
#include "port/local_file_access.h"
#include "port/page_files.h"
#include "port/page_permissions.h"
#include "runtime/main_thread.h"

namespace tv::port {

namespace {

// Posts closures to the GTK loop.
class GtkPoster final : public MainThreadPoster {
 public:
  GtkPoster() : main_(std::this_thread::get_id()) {}
  void post(std::function<void()> fn) override {
    auto* boxed = new std::function<void()>(std::move(fn));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
          (*static_cast<std::function<void()>*>(p))();
          return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
  }
  bool on_main_thread() const override { return std::this_thread::get_id() == main_; }

 private:
  std::thread::id main_;
};

GdkPixbuf* pixbuf_from(const RawIcon& icon) {
  if (icon.width == 0 || icon.rgba.size() < std::size_t(icon.width) * icon.height * 4)
    return nullptr;
  // The pixels are constant and live for the process: no copy, no free.
  return gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                  static_cast<int>(icon.width), static_cast<int>(icon.height),
                                  static_cast<int>(icon.width * 4), nullptr, nullptr);
}

bool starts_with(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

void finish_error(WebKitURISchemeRequest* request, const char* text) {
  GError* e = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, text);
  webkit_uri_scheme_request_finish_error(request, e);
  g_error_free(e);
}

const char* reason_for(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 206:
      return "Partial Content";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 416:
      return "Range Not Satisfiable";
    default:
      return "Error";
  }
}

void finish_bytes(WebKitURISchemeRequest* request, int status, const std::string& content_type,
                  std::string body, SoupMessageHeaders* headers) {
  auto* copy = new std::string(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(
      copy->data(), copy->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, copy);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), reason_for(status));
  webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
  if (headers) webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

bool is_page_uri(const char* uri) { return uri && starts_with(uri, kPageBase); }

// X11 modifier masks for an accelerator like "Ctrl+Shift+K".
struct KeyGrab {
  unsigned keycode = 0;
  unsigned modifiers = 0;
  std::function<void()> on_press;
};

bool parse_accelerator(const std::string& text, Display* dpy, KeyGrab& grab) {
  std::vector<std::string> parts;
  std::string cur;
  for (char c : text) {
    if (c == '+') {
      parts.push_back(cur);
      cur.clear();
    } else if (c != ' ') {
      cur.push_back(c);
    }
  }
  parts.push_back(cur);
  if (parts.empty() || parts.back().empty()) return false;
  auto lower = [](const std::string& t) {
    gchar* l = g_ascii_strdown(t.c_str(), -1);
    std::string out = l;
    g_free(l);
    return out;
  };
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    const std::string low = lower(parts[i]);
    if (low == "ctrl" || low == "control" || low == "cmdorctrl" || low == "commandorcontrol") {
      grab.modifiers |= ControlMask;
    } else if (low == "shift") {
      grab.modifiers |= ShiftMask;
    } else if (low == "alt" || low == "option") {
      grab.modifiers |= Mod1Mask;
    } else if (low == "super" || low == "win" || low == "meta" || low == "cmd" ||
               low == "command") {
      grab.modifiers |= Mod4Mask;
    } else {
      return false;
    }
  }
  const std::string key = lower(parts.back());
  KeySym sym = NoSymbol;
  if (key == "space")
    sym = XK_space;
  else if (key == "enter" || key == "return")
    sym = XK_Return;
  else if (key == "escape" || key == "esc")
    sym = XK_Escape;
  else if (key == "tab")
    sym = XK_Tab;
  else
    sym = XStringToKeysym(key.size() == 1 ? key.c_str() : parts.back().c_str());
  if (sym == NoSymbol) return false;
  grab.keycode = XKeysymToKeycode(dpy, sym);
  return grab.keycode != 0;
}

}  // namespace

struct GtkWindowHost::Impl {
  GtkHostOptions options;
  WebKitWebContext* context = nullptr;
  PageFiles files;
  std::unique_ptr<PageBridgeCore> bridge;
  std::shared_ptr<PageEvents> events;
  GtkWindowHost* owner = nullptr;

  struct Window {
    std::string label;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    WebKitUserContentManager* content = nullptr;
    bool focused = false;
    bool dragging_files = false;
    // The web view asks for a drag's data as soon as it enters, so the paths
    // usually arrive before the drop; the drop notice waits for the drop.
    std::vector<std::string> drag_paths;
    bool drop_pending = false;
    int drop_x = 0;
    int drop_y = 0;
    PhysicalPosition last_position{INT32_MIN, INT32_MIN};
    PhysicalSize last_size;
    bool resizable = true;
    std::function<void(const WindowEvent&)> on_event;
    Impl* impl = nullptr;
  };
  std::map<std::string, std::unique_ptr<Window>> windows;

  // The tray: a StatusNotifierItem while a panel shows it, else the XEmbed
  // status icon (made when first needed, hidden while the item is shown).
  bool tray_made = false;
  TraySpec tray_spec;
  std::unique_ptr<StatusNotifierItem> tray_item;
  GtkStatusIcon* tray = nullptr;
  std::function<void(const TrayClick&)> on_tray_click;

  std::vector<KeyGrab> grabs;
  bool filter_installed = false;

  int exit_code = 0;
  bool restarting = false;
  bool exiting = false;
  std::function<void()> on_exit;

  Window* find(const std::string& label) const {
    auto it = windows.find(label);
    return it == windows.end() ? nullptr : it->second.get();
  }

  double scale(const Window& w) const { return gtk_widget_get_scale_factor(w.window); }

  void notify(Window& w, WindowEvent e) {
    if (w.on_event) w.on_event(e);
  }

  void deliver(const std::string& label, const std::string& text) {
    Window* w = find(label);
    if (!w) return;
    // The message travels as an argument, never as script text.
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&b, "{sv}", "m", g_variant_new_string(text.c_str()));
    // The web view only reads the arguments and does not take the floating reference: hold it
    // here and drop it after the call, or every message leaks its copy of the text.
    GVariant* args = g_variant_ref_sink(g_variant_builder_end(&b));
    webkit_web_view_call_async_javascript_function(
        w->view, "if (window.__TALVORUNA_INTERNAL__) window.__TALVORUNA_INTERNAL__.deliver(m);", -1,
        args, nullptr, nullptr, nullptr, nullptr, nullptr);
    g_variant_unref(args);
  }

  static void serve_page(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    const char* path = webkit_uri_scheme_request_get_path(request);
    auto served = self->files.serve(path ? path : "/");
    if (!served) return finish_error(request, served.error().c_str());
    finish_bytes(request, 200, served->content_type, std::move(served->body), nullptr);
  }

  static void serve_local_file_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    // Only the program's own pages may load local files.
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    if (!view || !is_page_uri(webkit_web_view_get_uri(view)))
      return finish_error(request, "refused");
    const std::string uri = webkit_uri_scheme_request_get_uri(request);
    std::string encoded =
        starts_with(uri, kLocalFileBase) ? uri.substr(std::string_view(kLocalFileBase).size()) : "";
    if (auto q = encoded.find_first_of("?#"); q != std::string::npos) encoded.resize(q);
    std::string range;
    if (SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(request)) {
      if (const char* r = soup_message_headers_get_one(h, "Range")) range = r;
    }
    auto dir = self->options.config_dir ? self->options.config_dir() : std::nullopt;
    LocalFileStream a = open_local_file(encoded, range, dir);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Accept-Ranges", "bytes");
    // The pages' origin may read the answer (fetch as well as media elements).
    const std::string origin = std::string(kPageScheme) + "://localhost";
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", origin.c_str());
    soup_message_headers_append(headers, "Access-Control-Expose-Headers",
                                "Content-Range, Accept-Ranges, Content-Length");
    if (!a.content_range.empty()) {
      soup_message_headers_append(headers, "Content-Range", a.content_range.c_str());
    }
    // The response takes the headers over; the body is read from the file
    // piece by piece as WebKit asks for it.
    if (!a.pieces) return finish_bytes(request, a.status, a.content_type, {}, headers);
    GInputStream* stream = local_file_input_stream(std::move(a.pieces));
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(a.length));
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(a.status),
                                          reason_for(a.status));
    webkit_uri_scheme_response_set_content_type(response, a.content_type.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
  }

  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value,
                                    WebKitScriptMessageReply* reply, gpointer data) {
    auto* w = static_cast<Window*>(data);
    // Messages count only from documents of the program's page scheme.
    if (is_page_uri(webkit_web_view_get_uri(w->view)) && jsc_value_is_string(value)) {
      gchar* text = jsc_value_to_string(value);
      w->impl->bridge->receive(w->label, text);
      g_free(text);
    }
    JSCValue* none = jsc_value_new_null(jsc_value_get_context(value));
    webkit_script_message_reply_return_value(reply, none);
    g_object_unref(none);
    return TRUE;
  }

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer data) {
    auto* w = static_cast<Window*>(data);
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      return FALSE;
    }
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string target = uri ? uri : "";
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        (is_page_uri(uri) || target == "about:blank" || starts_with(target, kLocalFileBase))) {
      webkit_policy_decision_use(decision);
      return TRUE;
    }
    // Other origins never load in a window of the program: a link the
    // rule allows goes to the browser, anything else is dropped.
    webkit_policy_decision_ignore(decision);
    if (link_target_allowed(target) && webkit_navigation_action_is_user_gesture(action)) {
      (void)w->impl->owner->open_url(target);
    }
    return TRUE;
  }

  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* w = static_cast<Window*>(data);
    if (event == WEBKIT_LOAD_COMMITTED) {
      // A new document: its subscriptions start empty.
      w->impl->bridge->remove_page(w->label);
      w->impl->bridge->add_page(w->label, w->label);
    }
  }

  static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer data) {
    auto* w = static_cast<Window*>(data);
    Impl* self = w->impl;
    auto pos = self->owner->outer_position(w->label);
    auto size = self->owner->outer_size(w->label);
    if (pos && *pos != w->last_position) {
      w->last_position = *pos;
      self->notify(*w, {WindowEventKind::Moved, w->label, *pos, {}});
      self->events->emit_to(
          w->label, "window:moved",
          "{\"x\":" + std::to_string(pos->x) + ",\"y\":" + std::to_string(pos->y) + "}");
    }
    if (size && *size != w->last_size) {
      w->last_size = *size;
      self->notify(*w, {WindowEventKind::Resized, w->label, {}, *size});
      self->events->emit_to(w->label, "window:resized",
                            "{\"width\":" + std::to_string(size->width) +
                                ",\"height\":" + std::to_string(size->height) + "}");
    }
    return FALSE;
  }

  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
    auto* w = static_cast<Window*>(data);
    w->focused = true;
    w->impl->notify(*w, {WindowEventKind::Focused, w->label, {}, {}});
    w->impl->events->emit_to(w->label, "window:focus", "null");
    return FALSE;
  }

  static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
    auto* w = static_cast<Window*>(data);
    w->focused = false;
    w->impl->notify(*w, {WindowEventKind::Blurred, w->label, {}, {}});
    w->impl->events->emit_to(w->label, "window:blur", "null");
    return FALSE;
  }

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* w = static_cast<Window*>(data);
    w->impl->notify(*w, {WindowEventKind::CloseRequested, w->label, {}, {}});
    return FALSE;
  }

  static void on_destroy(GtkWidget*, gpointer data) {
    auto* w = static_cast<Window*>(data);
    Impl* self = w->impl;
    const std::string label = w->label;
    auto handler = w->on_event;
    self->bridge->remove_page(label);
    self->windows.erase(label);  // frees w
    if (handler) handler({WindowEventKind::Destroyed, label, {}, {}});
  }

  // Files dragged onto a window: the page hears enter/over/leave/drop with
  // the paths (known once the data arrives) and the pointer position.
  static std::string drop_json(const std::vector<std::string>& paths, int x, int y) {
    return file_drop_payload(paths, x, y);
  }

  static gboolean on_drag_motion(GtkWidget*, GdkDragContext*, gint x, gint y, guint,
                                 gpointer data) {
    auto* w = static_cast<Window*>(data);
    if (!w->dragging_files) {
      w->drag_paths.clear();
      w->drop_pending = false;
    }
    const char* name = w->dragging_files ? "window:drag-over" : "window:drag-enter";
    w->dragging_files = true;
    w->impl->events->emit_to(w->label, name, drop_json({}, x, y));
    return FALSE;
  }

  static void on_drag_leave(GtkWidget*, GdkDragContext*, guint, gpointer data) {
    auto* w = static_cast<Window*>(data);
    if (!w->dragging_files) return;
    w->dragging_files = false;
    w->impl->events->emit_to(w->label, "window:drag-leave", "null");
  }

  void emit_drop(Window& w, int x, int y) {
    w.drop_pending = false;
    std::vector<std::string> paths = std::move(w.drag_paths);
    w.drag_paths.clear();
    if (!paths.empty()) events->emit_to(w.label, "window:drag-drop", drop_json(paths, x, y));
  }

  static gboolean on_drag_drop(GtkWidget*, GdkDragContext*, gint x, gint y, guint, gpointer data) {
    auto* w = static_cast<Window*>(data);
    w->dragging_files = false;
    if (w->drag_paths.empty()) {
      w->drop_pending = true;  // the data is still on its way
      w->drop_x = x;
      w->drop_y = y;
    } else {
      w->impl->emit_drop(*w, x, y);
    }
    return FALSE;  // the web view finishes the drop
  }

  static void on_drag_data(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData* sel, guint,
                           guint, gpointer data) {
    auto* w = static_cast<Window*>(data);
    gchar** uris = gtk_selection_data_get_uris(sel);
    if (!uris) return;
    std::vector<std::string> paths;
    for (gchar** u = uris; *u; ++u) {
      if (gchar* p = g_filename_from_uri(*u, nullptr, nullptr)) {
        paths.emplace_back(p);
        g_free(p);
      }
    }
    g_strfreev(uris);
    w->drag_paths = std::move(paths);
    if (w->drop_pending) w->impl->emit_drop(*w, w->drop_x, w->drop_y);
  }

  static GdkFilterReturn key_filter(GdkXEvent* xevent, GdkEvent*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    auto* e = static_cast<XEvent*>(xevent);
    if (e->type != KeyPress) return GDK_FILTER_CONTINUE;
    const unsigned mods = e->xkey.state & (ControlMask | ShiftMask | Mod1Mask | Mod4Mask);
    for (const auto& g : self->grabs) {
      if (g.keycode == e->xkey.keycode && g.modifiers == mods) {
        auto fn = g.on_press;
        fn();
        return GDK_FILTER_REMOVE;
      }
    }
    return GDK_FILTER_CONTINUE;
  }

  void tray_clicked(GtkStatusIcon* icon, bool left) {
    TrayClick c;
    c.left = left;
    GdkRectangle area{};
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    const bool placed = gtk_status_icon_get_geometry(icon, nullptr, &area, nullptr);
    G_GNUC_END_IGNORE_DEPRECATIONS
    if (placed) {
      c.position = {area.x + area.width / 2, area.y + area.height / 2};
    } else if (auto p = owner->cursor_position()) {
      c.position = *p;
    }
    tray_click(c);
  }
  void tray_click(const TrayClick& c) {
    // A copy: the handler may replace itself.
    auto handler = on_tray_click;
    if (handler) handler(c);
  }
  void show_status_icon(bool on) {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    if (on && !tray) {
      GdkPixbuf* icon = pixbuf_from(tray_spec.icon);
      tray = icon ? gtk_status_icon_new_from_pixbuf(icon) : gtk_status_icon_new();
      if (icon) g_object_unref(icon);
      gtk_status_icon_set_tooltip_text(tray, tray_spec.tooltip.c_str());
      g_signal_connect(tray, "activate", G_CALLBACK(&Impl::on_tray_activate), this);
      g_signal_connect(tray, "popup-menu", G_CALLBACK(&Impl::on_tray_menu), this);
    }
    if (tray) gtk_status_icon_set_visible(tray, on ? TRUE : FALSE);
    G_GNUC_END_IGNORE_DEPRECATIONS
  }
  static void on_tray_activate(GtkStatusIcon* icon, gpointer data) {
    static_cast<Impl*>(data)->tray_clicked(icon, true);
  }
  static void on_tray_menu(GtkStatusIcon* icon, guint, guint, gpointer data) {
    static_cast<Impl*>(data)->tray_clicked(icon, false);
  }

  // Only windows that can be resized are maximised; others keep their size.
  Result<std::string> toggle_maximize(const std::string& label) {
    Window* w = find(label);
    if (!w) return err("no window " + label);
    if (!w->resizable) return std::string("null");
    GtkWindow* win = GTK_WINDOW(w->window);
    if (gtk_window_is_maximized(win)) {
      gtk_window_unmaximize(win);
    } else {
      gtk_window_maximize(win);
    }
    return std::string("null");
  }

  MonitorInfo monitor_info(GdkMonitor* m) const {
    GdkRectangle r;
    gdk_monitor_get_geometry(m, &r);
    const int s = gdk_monitor_get_scale_factor(m);
    MonitorInfo info;
    const char* model = gdk_monitor_get_model(m);
    info.name = model ? model : "";
    info.position = {r.x * s, r.y * s};
    info.size = {r.width * s, r.height * s};
    info.scale_factor = s;
    return info;
  }
};

GtkWindowHost::GtkWindowHost(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

GtkWindowHost::~GtkWindowHost() {
  set_page_events(nullptr);
  for (auto& [label, w] : impl_->windows) {
    g_signal_handlers_disconnect_by_data(w->window, w.get());
    gtk_widget_destroy(w->window);
  }
  impl_->windows.clear();
  impl_->tray_item.reset();
  if (impl_->tray) {
    g_signal_handlers_disconnect_by_data(impl_->tray, impl_.get());
    g_object_unref(impl_->tray);
  }
  if (impl_->context) g_object_unref(impl_->context);
}

Result<std::unique_ptr<GtkWindowHost>> GtkWindowHost::create(GtkHostOptions options) {
  // The key hook, paste keys and window queries work on X11 only.
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(nullptr, nullptr)) return err("no X11 display is available");

  auto impl = std::make_unique<Impl>();
  impl->options = std::move(options);
  set_main_thread_poster(std::make_shared<GtkPoster>());

  WebKitWebsiteDataManager* data = nullptr;
  if (impl->options.data_dir) {
    const std::string base = impl->options.data_dir->string();
    const std::string cache = (*impl->options.data_dir / "cache").string();
    data = webkit_website_data_manager_new("base-data-directory", base.c_str(),
                                           "base-cache-directory", cache.c_str(), nullptr);
  } else {
    data = webkit_website_data_manager_new_ephemeral();
  }
  impl->context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  webkit_web_context_register_uri_scheme(impl->context, kPageScheme, &Impl::serve_page, impl.get(),
                                         nullptr);
  webkit_web_context_register_uri_scheme(impl->context, kLocalFileScheme,
                                         &Impl::serve_local_file_request, impl.get(), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(impl->context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kPageScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kPageScheme);
  webkit_security_manager_register_uri_scheme_as_secure(security, kLocalFileScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kLocalFileScheme);

  if (GdkPixbuf* icon = pixbuf_from(impl->options.window_icon)) {
    gtk_window_set_default_icon(icon);
    g_object_unref(icon);
  }

  Impl* raw = impl.get();
  impl->bridge = std::make_unique<PageBridgeCore>(
      [raw](const std::string& key, const std::string& text) { raw->deliver(key, text); });
  impl->events = impl->bridge->events();
  auto host = std::unique_ptr<GtkWindowHost>(new GtkWindowHost(std::move(impl)));
  raw->owner = host.get();
  raw->bridge->set_operation_handler([raw](const std::string& label, const std::string& op,
                                           const std::string& args, InvokeReply reply) {
    const bool own = op.rfind("window:", 0) == 0 || op.rfind("webview:", 0) == 0 ||
                     op.rfind("app:", 0) == 0 || op.rfind("process:", 0) == 0 ||
                     op.rfind("opener:", 0) == 0;
    if (!own && raw->options.extra_operations) {
      return raw->options.extra_operations(label, op, args, std::move(reply));
    }
    // A double click on a page's drag area maximises its window or restores it.
    if (op == "window:internal_toggle_maximize") return reply(raw->toggle_maximize(label));
    handle_host_operation(*raw->owner, label, op, args, reply);
  });
  set_page_events(raw->events);
  return host;
}

int GtkWindowHost::run() {
  impl_->exiting = false;
  gtk_main();
  if (impl_->restarting && impl_->options.restart_process) impl_->options.restart_process();
  if (impl_->restarting) {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::vector<std::string> args;
    std::string a;
    while (std::getline(in, a, '\0')) args.push_back(a);
    std::vector<char*> argv;
    for (auto& s : args) argv.push_back(s.data());
    argv.push_back(nullptr);
    if (!args.empty()) execv("/proc/self/exe", argv.data());
  }
  return impl_->exit_code;
}

void GtkWindowHost::run_page_script(const std::string& label, const std::string& body,
                                    std::function<void(Result<std::string>)> done) {
  Impl::Window* w = impl_->find(label);
  if (!w) return done(err("no window " + label));
  auto* cb = new std::function<void(Result<std::string>)>(std::move(done));
  webkit_web_view_call_async_javascript_function(
      w->view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::function<void(Result<std::string>)>> fn(
            static_cast<std::function<void(Result<std::string>)>*>(data));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(source), result, &error);
        if (!value) {
          std::string msg = error ? error->message : "script failed";
          if (error) g_error_free(error);
          return (*fn)(err(msg));
        }
        std::string text = "null";
        if (!jsc_value_is_undefined(value)) {
          gchar* json = jsc_value_to_json(value, 0);
          if (json) text = json;
          g_free(json);
        }
        g_object_unref(value);
        (*fn)(text);
      },
      cb);
}

Status GtkWindowHost::create_window(const WindowSpec& spec) {
  if (impl_->find(spec.label)) return err("a window " + spec.label + " exists already");
  auto w = std::make_unique<Impl::Window>();
  w->label = spec.label;
  w->impl = impl_.get();
  w->resizable = spec.resizable;

  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  w->window = win;
  gtk_window_set_title(GTK_WINDOW(win), spec.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(win), static_cast<int>(std::lround(spec.size.width)),
                              static_cast<int>(std::lround(spec.size.height)));
  gtk_window_set_resizable(GTK_WINDOW(win), spec.resizable);
  if (!spec.resizable) {
    gtk_widget_set_size_request(win, static_cast<int>(std::lround(spec.size.width)),
                                static_cast<int>(std::lround(spec.size.height)));
  }
  gtk_window_set_decorated(GTK_WINDOW(win), spec.decorations);
  gtk_window_set_skip_taskbar_hint(GTK_WINDOW(win), spec.skip_taskbar);
  gtk_window_set_skip_pager_hint(GTK_WINDOW(win), spec.skip_taskbar);
  gtk_window_set_keep_above(GTK_WINDOW(win), spec.always_on_top);
  gtk_window_set_accept_focus(GTK_WINDOW(win), spec.focusable);
  gtk_window_set_focus_on_map(GTK_WINDOW(win), spec.focus && spec.focusable);
  if (spec.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(win);
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(win, rgba);
    gtk_widget_set_app_paintable(win, TRUE);
  }

  w->content = webkit_user_content_manager_new();
  const std::string transport =
      "{ send: function (t) { window.webkit.messageHandlers.talvoruna.postMessage(t); } }";
  const std::string script = page_bridge_script(spec.label, transport, kLocalFileBase);
  WebKitUserScript* user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(w->content, user_script);
  webkit_user_script_unref(user_script);
  webkit_user_content_manager_register_script_message_handler_with_reply(w->content, "talvoruna",
                                                                         nullptr);
  g_signal_connect(w->content, "script-message-with-reply-received::talvoruna",
                   G_CALLBACK(&Impl::on_script_message), w.get());

  w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", impl_->context,
                                         "user-content-manager", w->content, nullptr));
  if (spec.transparent) {
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(w->view, &clear);
  }
  WebKitSettings* settings = webkit_web_view_get_settings(w->view);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  g_signal_connect(w->view, "decide-policy", G_CALLBACK(&Impl::on_decide_policy), w.get());
  g_signal_connect(w->view, "load-changed", G_CALLBACK(&Impl::on_load_changed), w.get());
  if (spec.file_drop) {
    g_signal_connect(w->view, "drag-motion", G_CALLBACK(&Impl::on_drag_motion), w.get());
    g_signal_connect(w->view, "drag-leave", G_CALLBACK(&Impl::on_drag_leave), w.get());
    g_signal_connect(w->view, "drag-data-received", G_CALLBACK(&Impl::on_drag_data), w.get());
    g_signal_connect(w->view, "drag-drop", G_CALLBACK(&Impl::on_drag_drop), w.get());
  }
  gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(w->view));
  g_signal_connect(win, "configure-event", G_CALLBACK(&Impl::on_configure), w.get());
  g_signal_connect(win, "focus-in-event", G_CALLBACK(&Impl::on_focus_in), w.get());
  g_signal_connect(win, "focus-out-event", G_CALLBACK(&Impl::on_focus_out), w.get());
  g_signal_connect(win, "delete-event", G_CALLBACK(&Impl::on_delete), w.get());
  g_signal_connect(win, "destroy", G_CALLBACK(&Impl::on_destroy), w.get());

  impl_->bridge->add_page(spec.label, spec.label);
  Impl::Window* raw = w.get();
  impl_->windows[spec.label] = std::move(w);

  const std::string url = std::string(kPageBase) + spec.url;
  webkit_web_view_load_uri(raw->view, url.c_str());
  gtk_widget_show(GTK_WIDGET(raw->view));
  // Hidden windows exist on the display too, unmapped, so they can be found.
  gtk_widget_realize(win);
  if (spec.visible) gtk_widget_show(win);
  return {};
}

bool GtkWindowHost::has_window(const std::string& label) const { return impl_->find(label); }

std::vector<std::string> GtkWindowHost::window_labels() const {
  std::vector<std::string> out;
  for (const auto& [label, w] : impl_->windows) out.push_back(label);
  return out;
}

#define TV_WINDOW_OR_FAIL(label)        \
  Impl::Window* w = impl_->find(label); \
  if (!w) return err("no window " + (label));

Status GtkWindowHost::show(const std::string& label) {
  TV_WINDOW_OR_FAIL(label);
  gtk_widget_show(w->window);
  return {};
}

Status GtkWindowHost::hide(const std::string& label) {
  TV_WINDOW_OR_FAIL(label);
  gtk_widget_hide(w->window);
  return {};
}

Status GtkWindowHost::set_focus(const std::string& label) {
  TV_WINDOW_OR_FAIL(label);
  gtk_window_present_with_time(GTK_WINDOW(w->window), GDK_CURRENT_TIME);
  gtk_widget_grab_focus(GTK_WIDGET(w->view));
  return {};
}

Status GtkWindowHost::close(const std::string& label) {
  TV_WINDOW_OR_FAIL(label);
  gtk_widget_destroy(w->window);
  return {};
}

Status GtkWindowHost::set_title(const std::string& label, const std::string& title) {
  TV_WINDOW_OR_FAIL(label);
  gtk_window_set_title(GTK_WINDOW(w->window), title.c_str());
  return {};
}

Result<std::string> GtkWindowHost::title(const std::string& label) const {
  TV_WINDOW_OR_FAIL(label);
  const char* t = gtk_window_get_title(GTK_WINDOW(w->window));
  return std::string(t ? t : "");
}

Status GtkWindowHost::set_size(const std::string& label, LogicalSize size) {
  TV_WINDOW_OR_FAIL(label);
  const int width = std::max(1, static_cast<int>(std::lround(size.width)));
  const int height = std::max(1, static_cast<int>(std::lround(size.height)));
  if (!w->resizable) gtk_widget_set_size_request(w->window, width, height);
  gtk_window_resize(GTK_WINDOW(w->window), width, height);
  return {};
}

Status GtkWindowHost::set_position(const std::string& label, PhysicalPosition p) {
  TV_WINDOW_OR_FAIL(label);
  const double s = impl_->scale(*w);
  gtk_window_move(GTK_WINDOW(w->window), static_cast<int>(std::lround(p.x / s)),
                  static_cast<int>(std::lround(p.y / s)));
  return {};
}

Result<PhysicalPosition> GtkWindowHost::outer_position(const std::string& label) const {
  TV_WINDOW_OR_FAIL(label);
  GdkWindow* gw = gtk_widget_get_window(w->window);
  if (!gw) return err("the window has no position yet");
  GdkRectangle r;
  gdk_window_get_frame_extents(gw, &r);
  const double s = impl_->scale(*w);
  return PhysicalPosition{static_cast<int>(r.x * s), static_cast<int>(r.y * s)};
}

Result<PhysicalSize> GtkWindowHost::outer_size(const std::string& label) const {
  TV_WINDOW_OR_FAIL(label);
  int width = 0, height = 0;
  gtk_window_get_size(GTK_WINDOW(w->window), &width, &height);
  const double s = impl_->scale(*w);
  return PhysicalSize{static_cast<int>(width * s), static_cast<int>(height * s)};
}

Result<double> GtkWindowHost::scale_factor(const std::string& label) const {
  TV_WINDOW_OR_FAIL(label);
  return impl_->scale(*w);
}

bool GtkWindowHost::is_visible(const std::string& label) const {
  Impl::Window* w = impl_->find(label);
  return w && gtk_widget_get_visible(w->window);
}

bool GtkWindowHost::is_focused(const std::string& label) const {
  Impl::Window* w = impl_->find(label);
  return w && w->focused;
}

Status GtkWindowHost::set_always_on_top(const std::string& label, bool on) {
  TV_WINDOW_OR_FAIL(label);
  gtk_window_set_keep_above(GTK_WINDOW(w->window), on);
  return {};
}

Status GtkWindowHost::set_focusable(const std::string& label, bool on) {
  TV_WINDOW_OR_FAIL(label);
  gtk_window_set_accept_focus(GTK_WINDOW(w->window), on);
  return {};
}

Status GtkWindowHost::set_skip_taskbar(const std::string& label, bool on) {
  TV_WINDOW_OR_FAIL(label);
  gtk_window_set_skip_taskbar_hint(GTK_WINDOW(w->window), on);
  gtk_window_set_skip_pager_hint(GTK_WINDOW(w->window), on);
  return {};
}

Status GtkWindowHost::start_dragging(const std::string& label) {
  TV_WINDOW_OR_FAIL(label);
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(w->window));
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return err("no pointer");
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  gtk_window_begin_move_drag(GTK_WINDOW(w->window), 1, x, y, gtk_get_current_event_time());
  return {};
}

void GtkWindowHost::set_window_event_handler(const std::string& label,
                                             std::function<void(const WindowEvent&)> handler) {
  if (Impl::Window* w = impl_->find(label)) w->on_event = std::move(handler);
}

std::optional<MonitorInfo> GtkWindowHost::current_monitor(const std::string& label) const {
  Impl::Window* w = impl_->find(label);
  if (!w) return std::nullopt;
  GdkWindow* gw = gtk_widget_get_window(w->window);
  if (!gw) return std::nullopt;
  GdkMonitor* m = gdk_display_get_monitor_at_window(gdk_display_get_default(), gw);
  if (!m) return std::nullopt;
  return impl_->monitor_info(m);
}

std::optional<MonitorInfo> GtkWindowHost::primary_monitor() const {
  GdkDisplay* d = gdk_display_get_default();
  GdkMonitor* m = gdk_display_get_primary_monitor(d);
  if (!m && gdk_display_get_n_monitors(d) > 0) m = gdk_display_get_monitor(d, 0);
  if (!m) return std::nullopt;
  return impl_->monitor_info(m);
}

std::vector<MonitorInfo> GtkWindowHost::monitors() const {
  std::vector<MonitorInfo> out;
  GdkDisplay* d = gdk_display_get_default();
  for (int i = 0; i < gdk_display_get_n_monitors(d); ++i) {
    out.push_back(impl_->monitor_info(gdk_display_get_monitor(d, i)));
  }
  return out;
}

std::optional<PhysicalPosition> GtkWindowHost::cursor_position() const {
  GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return std::nullopt;
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  const double s = primary_monitor() ? primary_monitor()->scale_factor : 1.0;
  return PhysicalPosition{static_cast<int>(x * s), static_cast<int>(y * s)};
}

void GtkWindowHost::set_invoke_handler(InvokeHandler h) {
  impl_->bridge->set_invoke_handler(std::move(h));
}

void GtkWindowHost::set_page_event_handler(std::function<void(const PageEmitted&)> h) {
  impl_->bridge->set_page_event_handler(std::move(h));
}

std::shared_ptr<PageEvents> GtkWindowHost::page_events() { return impl_->events; }

Status GtkWindowHost::create_tray(const TraySpec& spec,
                                  std::function<void(const TrayClick&)> on_click) {
  if (impl_->tray_made) return err("the tray icon exists already");
  impl_->tray_made = true;
  impl_->tray_spec = spec;
  impl_->on_tray_click = std::move(on_click);
  Impl* impl = impl_.get();
  StatusNotifierOptions item;
  item.id = spec.id;
  // The icon has no title of its own; panels list the item by this name.
  item.title = spec.tooltip;
  item.tooltip = spec.tooltip;
  item.icon = spec.icon;
  item.on_click = [impl](const TrayClick& c) { impl->tray_click(c); };
  item.on_shown = [impl](bool shown) { impl->show_status_icon(!shown); };
  auto started = StatusNotifierItem::start(std::move(item));
  if (started) {
    // The status icon follows once the bus says no panel is there.
    impl_->tray_item = std::move(*started);
  } else {
    impl_->show_status_icon(true);
  }
  return {};
}

Status GtkWindowHost::set_tray_tooltip(const std::string& id, const std::string& tooltip) {
  if (!impl_->tray_made || id != impl_->tray_spec.id) return err("no tray icon " + id);
  impl_->tray_spec.tooltip = tooltip;
  if (impl_->tray_item) impl_->tray_item->set_tooltip(tooltip);
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  if (impl_->tray) gtk_status_icon_set_tooltip_text(impl_->tray, tooltip.c_str());
  G_GNUC_END_IGNORE_DEPRECATIONS
  return {};
}

Status GtkWindowHost::set_tray_click_handler(const std::string& id,
                                             std::function<void(const TrayClick&)> on_click) {
  if (!impl_->tray_made || id != impl_->tray_spec.id) return err("no tray icon " + id);
  impl_->on_tray_click = std::move(on_click);
  return {};
}

GtkWindowHost::TrayForm GtkWindowHost::tray_form() const {
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  const bool icon = impl_->tray && gtk_status_icon_get_visible(impl_->tray);
  G_GNUC_END_IGNORE_DEPRECATIONS
  const bool item = impl_->tray_item && impl_->tray_item->shown();
  // Never both: a panel that also embeds XEmbed icons would show two.
  if (item && !icon) return TrayForm::StatusNotifier;
  if (icon && !item) return TrayForm::StatusIcon;
  return TrayForm::None;
}

namespace {

void on_chooser_response(GtkNativeDialog* d, gint response, gpointer data) {
  std::unique_ptr<PathCallback> fn(static_cast<PathCallback*>(data));
  std::optional<std::filesystem::path> path;
  if (response == GTK_RESPONSE_ACCEPT) {
    if (gchar* f = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d))) {
      path = std::filesystem::path(f);
      g_free(f);
    }
  }
  g_object_unref(d);
  (*fn)(path);
}

void run_chooser(GtkFileChooserAction action, const FileDialogSpec& spec, PathCallback done) {
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
      spec.title.c_str(), nullptr, action,
      action == GTK_FILE_CHOOSER_ACTION_SAVE ? "_Save" : "_Open", "_Cancel");
  for (const auto& f : spec.filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const auto& p : f.patterns) gtk_file_filter_add_pattern(filter, p.c_str());
    gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), filter);
  }
  if (action == GTK_FILE_CHOOSER_ACTION_SAVE) {
    gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(chooser), TRUE);
    if (!spec.suggested_name.empty()) {
      gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser), spec.suggested_name.c_str());
    }
  }
  auto* cb = new PathCallback(std::move(done));
  g_signal_connect(chooser, "response", G_CALLBACK(&on_chooser_response), cb);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

}  // namespace

void GtkWindowHost::pick_file(const FileDialogSpec& spec, PathCallback done) {
  run_chooser(GTK_FILE_CHOOSER_ACTION_OPEN, spec, std::move(done));
}

void GtkWindowHost::save_file(const FileDialogSpec& spec, PathCallback done) {
  run_chooser(GTK_FILE_CHOOSER_ACTION_SAVE, spec, std::move(done));
}

Status GtkWindowHost::open_url(const std::string& url) {
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
    std::string msg = error ? error->message : "cannot open";
    if (error) g_error_free(error);
    return err(msg);
  }
  return {};
}

Status GtkWindowHost::register_shortcut(const std::string& accelerator,
                                        std::function<void()> on_press) {
  Display* dpy = gdk_x11_get_default_xdisplay();
  KeyGrab grab;
  if (!parse_accelerator(accelerator, dpy, grab)) return err("unknown shortcut " + accelerator);
  grab.on_press = std::move(on_press);
  Window root = DefaultRootWindow(dpy);
  GdkDisplay* display = gdk_display_get_default();
  gdk_x11_display_error_trap_push(display);
  // With and without Caps Lock and Num Lock.
  for (unsigned extra :
       {0u, unsigned(LockMask), unsigned(Mod2Mask), unsigned(LockMask | Mod2Mask)}) {
    XGrabKey(dpy, static_cast<int>(grab.keycode), grab.modifiers | extra, root, False,
             GrabModeAsync, GrabModeAsync);
  }
  XSync(dpy, False);
  if (gdk_x11_display_error_trap_pop(display) != 0) {
    for (unsigned extra :
         {0u, unsigned(LockMask), unsigned(Mod2Mask), unsigned(LockMask | Mod2Mask)}) {
      XUngrabKey(dpy, static_cast<int>(grab.keycode), grab.modifiers | extra, root);
    }
    return err("the shortcut " + accelerator + " is taken");
  }
  if (!impl_->filter_installed) {
    gdk_window_add_filter(nullptr, &Impl::key_filter, impl_.get());
    impl_->filter_installed = true;
  }
  impl_->grabs.push_back(std::move(grab));
  return {};
}

void GtkWindowHost::unregister_shortcuts() {
  Display* dpy = gdk_x11_get_default_xdisplay();
  Window root = DefaultRootWindow(dpy);
  for (const auto& g : impl_->grabs) {
    for (unsigned extra :
         {0u, unsigned(LockMask), unsigned(Mod2Mask), unsigned(LockMask | Mod2Mask)}) {
      XUngrabKey(dpy, static_cast<int>(g.keycode), g.modifiers | extra, root);
    }
  }
  impl_->grabs.clear();
}

void GtkWindowHost::exit(int code) {
  if (impl_->exiting) return;
  impl_->exiting = true;
  impl_->exit_code = code;
  if (impl_->on_exit) impl_->on_exit();
  gtk_main_quit();
}

void GtkWindowHost::restart() {
  impl_->restarting = true;
  exit(0);
}

void GtkWindowHost::set_exit_handler(std::function<void()> handler) {
  impl_->on_exit = std::move(handler);
}

}  // namespace tv::port
