// Transparent windows on a desktop without a compositing manager. Nothing
// blends an RGBA window with what lies below it there, so its transparent
// pixels show as black and its whole rectangle takes the clicks. Such a
// window is clipped with the X Shape extension instead (GDK speaks it for
// us): its bounding and input shapes are the pixels its page really draws,
// read from a snapshot of the page taken whenever the page reports a change
// of its size or state. With a compositor the windows stay plain RGBA
// windows and carry no shape; on Wayland an overlay's input region alone
// follows what its page draws, so clicks on its transparent parts reach
// the windows below.
#include <cairo.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "port/linux/gtk_host_impl.h"

namespace tv::port {

namespace {

// A pixel counts as drawn from half opacity up: soft shadows and fading
// glows stay out of the shape, translucent panels stay in.
constexpr unsigned kShapeAlphaThreshold = 128;

// At most this often while a page keeps changing (an animation that moves
// its elements), so a running animation cannot keep the web process busy.
constexpr guint kShapeQuietMs = 60;

// The script that tells the host when the drawn shape may have changed: on
// every change of the document, of the window's size, at the end of a
// transition or an animation, when images or fonts arrive and when the
// pointer enters or leaves an element (hover styles). One message per
// painted frame at most; it carries nothing.
constexpr const char* kShapeWatchScript = R"JS(
(function () {
  var handlers = window.webkit && window.webkit.messageHandlers;
  var h = handlers && handlers.talvorunaShape;
  if (!h) return;
  var queued = false;
  function ask() {
    if (queued) return;
    queued = true;
    requestAnimationFrame(function () {
      requestAnimationFrame(function () {
        queued = false;
        h.postMessage("");
      });
    });
  }
  new MutationObserver(ask).observe(document, {
    subtree: true, childList: true, attributes: true, characterData: true
  });
  window.addEventListener("resize", ask);
  ["transitionend", "transitioncancel", "animationend", "load", "pointerover", "pointerout"]
    .forEach(function (name) { document.addEventListener(name, ask, true); });
  if (document.fonts) document.fonts.addEventListener("loadingdone", ask);
  ask();
})();
)JS";

// The drawn pixels of an ARGB snapshot as rectangles, one per run of a row.
cairo_region_t* tv_drawn_region_of(cairo_surface_t* surface) {
  cairo_region_t* region = cairo_region_create();
  if (!surface || cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) return region;
  cairo_surface_t* image = cairo_surface_map_to_image(surface, nullptr);
  if (!image || cairo_image_surface_get_format(image) != CAIRO_FORMAT_ARGB32) {
    if (image) cairo_surface_unmap_image(surface, image);
    return region;
  }
  cairo_surface_flush(image);
  const int width = cairo_image_surface_get_width(image);
  const int height = cairo_image_surface_get_height(image);
  const int stride = cairo_image_surface_get_stride(image);
  const unsigned char* data = cairo_image_surface_get_data(image);
  double sx = 1, sy = 1;
  cairo_surface_get_device_scale(surface, &sx, &sy);
  std::vector<cairo_rectangle_int_t> runs;
  for (int y = 0; data && y < height; ++y) {
    const auto* row = reinterpret_cast<const std::uint32_t*>(data + static_cast<long>(y) * stride);
    int x = 0;
    while (x < width) {
      while (x < width && (row[x] >> 24) < kShapeAlphaThreshold) ++x;
      const int start = x;
      while (x < width && (row[x] >> 24) >= kShapeAlphaThreshold) ++x;
      if (x > start) {
        // The window's shape is in its own (logical) pixels.
        const int x0 = static_cast<int>(start / sx), x1 = static_cast<int>((x + sx - 1) / sx);
        const int y0 = static_cast<int>(y / sy), y1 = static_cast<int>((y + sy) / sy);
        runs.push_back({x0, y0, std::max(1, x1 - x0), std::max(1, y1 - y0)});
      }
    }
  }
  cairo_surface_unmap_image(surface, image);
  if (!runs.empty()) {
    cairo_region_destroy(region);
    region = cairo_region_create_rectangles(runs.data(), static_cast<int>(runs.size()));
  }
  return region;
}

}  // namespace

bool GtkWindowHost::Impl::clipped_by_shape(const Window& w) const {
  return w.transparent && !w.layer && !gdk_screen_is_composited(gtk_widget_get_screen(w.window));
}

bool GtkWindowHost::Impl::input_follows_drawing(const Window& w) const {
  return (w.transparent && w.layer) || clipped_by_shape(w);
}

void GtkWindowHost::Impl::watch_shape(Window& w) {
  if (!w.transparent) return;
  WebKitUserScript* watch =
      webkit_user_script_new(kShapeWatchScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, nullptr, nullptr);
  webkit_user_content_manager_add_script(w.content, watch);
  webkit_user_script_unref(watch);
  webkit_user_content_manager_register_script_message_handler(w.content, "talvorunaShape");
  // The message says only "look again": from any frame it can do no more.
  g_signal_connect(
      w.content, "script-message-received::talvorunaShape",
      G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult*, gpointer data) {
        auto* win = static_cast<Window*>(data);
        win->impl->request_shape(*win);
      }),
      &w);
  if (!composited_screen) {
    composited_screen = gtk_widget_get_screen(w.window);
    g_signal_connect(
        composited_screen, "composited-changed",
        G_CALLBACK(+[](GdkScreen*, gpointer data) { static_cast<Impl*>(data)->reshape_all(); }),
        this);
  }
  // Until its page has drawn, the window shows nothing and takes no click.
  if (input_follows_drawing(w)) {
    cairo_region_t* empty = cairo_region_create();
    if (clipped_by_shape(w)) gtk_widget_shape_combine_region(w.window, empty);
    gtk_widget_input_shape_combine_region(w.window, empty);
    cairo_region_destroy(empty);
    w.shaped = true;
  }
}

void GtkWindowHost::Impl::reshape_all() {
  for (auto& [label, w] : windows) {
    if (!w->transparent || w->layer) continue;
    if (clipped_by_shape(*w)) {
      request_shape(*w);
    } else if (w->shaped) {
      // A compositor came: the window blends again, whole.
      gtk_widget_shape_combine_region(w->window, nullptr);
      gtk_widget_input_shape_combine_region(w->window, nullptr);
      w->shaped = false;
    }
  }
}

void GtkWindowHost::Impl::request_shape(Window& w) {
  if (!input_follows_drawing(w)) return;
  if (w.shape_busy) {
    w.shape_again = true;
    return;
  }
  w.shape_busy = true;
  w.shape_again = false;
  if (!w.shape_cancel) w.shape_cancel = g_cancellable_new();
  webkit_web_view_get_snapshot(
      w.view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_TRANSPARENT_BACKGROUND,
      w.shape_cancel,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        GError* error = nullptr;
        cairo_surface_t* shot =
            webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
        // A cancelled snapshot belongs to a window that is gone.
        if (error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
          g_error_free(error);
          if (shot) cairo_surface_destroy(shot);
          return;
        }
        if (error) g_error_free(error);
        auto* win = static_cast<Window*>(data);
        win->impl->shape_taken(*win, shot);
        if (shot) cairo_surface_destroy(shot);
      },
      &w);
}

void GtkWindowHost::Impl::shape_taken(Window& w, cairo_surface_t* shot) {
  if (shot && input_follows_drawing(w)) {
    cairo_region_t* drawn = tv_drawn_region_of(shot);
    if (clipped_by_shape(w)) gtk_widget_shape_combine_region(w.window, drawn);
    if (!w.ignore_cursor) gtk_widget_input_shape_combine_region(w.window, drawn);
    cairo_region_destroy(drawn);
    w.shaped = true;
  }
  // A change reported meanwhile is looked at after a short pause.
  w.shape_timer = g_timeout_add(
      kShapeQuietMs,
      [](gpointer data) -> gboolean {
        auto* win = static_cast<Window*>(data);
        win->shape_timer = 0;
        win->shape_busy = false;
        if (win->shape_again) win->impl->request_shape(*win);
        return G_SOURCE_REMOVE;
      },
      &w);
}

void GtkWindowHost::Impl::forget_shape(Window& w) {
  if (w.shape_cancel) {
    g_cancellable_cancel(w.shape_cancel);
    g_object_unref(w.shape_cancel);
    w.shape_cancel = nullptr;
  }
  if (w.shape_timer) {
    g_source_remove(w.shape_timer);
    w.shape_timer = 0;
  }
}

}  // namespace tv::port
