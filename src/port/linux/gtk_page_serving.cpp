// Pages and local files of the desktop host: the page scheme serves the
// embedded page files, the loopback local-file server serves saved
// recordings to the program's own pages, and each window's top-level
// document gets the bridge.
#include <optional>
#include <string_view>

#include "port/linux/gtk_host_impl.h"
#include "port/page_files.h"
#include "port/page_permissions.h"
#include "port/secret_key.h"
#include "runtime/log.h"
#include "runtime/main_thread.h"

namespace tv::port {

namespace {

bool starts_with(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

void finish_error(WebKitURISchemeRequest* request, const char* text) {
  GError* e = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, text);
  webkit_uri_scheme_request_finish_error(request, e);
  g_error_free(e);
}

// A page file's answer from its bytes.
void finish_bytes(WebKitURISchemeRequest* request, const std::string& content_type,
                  std::string body) {
  auto* copy = new std::string(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(
      copy->data(), copy->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, copy);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

bool is_page_uri(const char* uri) { return uri && starts_with(uri, kPageBase); }

// The message after the window's key, or nothing when it does not start
// with the key (compared in full, whatever the first difference).
std::optional<std::string_view> keyed_message(std::string_view text, const std::string& key) {
  if (key.empty() || !same_secret(text.substr(0, key.size()), key)) return std::nullopt;
  return text.substr(key.size());
}

}  // namespace

void GtkWindowHost::Impl::make_web_context() {
  WebKitWebsiteDataManager* data = nullptr;
  if (options.data_dir) {
    const std::string base = options.data_dir->string();
    const std::string cache =
        (options.cache_dir ? *options.cache_dir : *options.data_dir / "cache").string();
    data = webkit_website_data_manager_new("base-data-directory", base.c_str(),
                                           "base-cache-directory", cache.c_str(), nullptr);
  } else {
    data = webkit_website_data_manager_new_ephemeral();
  }
  context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  webkit_web_context_register_uri_scheme(context, kPageScheme, &Impl::serve_page, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kPageScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kPageScheme);

  // The media pipeline reads no custom scheme, so local files go over HTTP.
  auto served =
      LocalFileServer::start(options.config_dir, std::string(kPageScheme) + "://localhost");
  if (served) {
    local_files = std::move(*served);
    local_file_base = local_files->base();
  } else {
    append_log_line("[window] saved recordings can't be played: " + served.error());
    local_file_base = "http://127.0.0.1:0/";  // answers nothing
  }
}

WebKitWebView* GtkWindowHost::Impl::make_page_view(Window& window, const WindowSpec& spec) {
  Window* w = &window;
  w->content = webkit_user_content_manager_new();
  w->bridge_key = random_key_hex();
  const std::string transport =
      "(function () { var h = window.webkit.messageHandlers.talvoruna; return { send: function "
      "(t) { h.postMessage(\"" +
      w->bridge_key + "\" + t); } }; })()";
  const std::string script = page_bridge_script(spec.label, transport, local_file_base);
  WebKitUserScript* user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(w->content, user_script);
  webkit_user_script_unref(user_script);
  webkit_user_content_manager_register_script_message_handler_with_reply(w->content, "talvoruna",
                                                                         nullptr);
  g_signal_connect(w->content, "script-message-with-reply-received::talvoruna",
                   G_CALLBACK(&Impl::on_script_message), w);

  // A view made beside a related one runs in that view's web process. Not
  // on the layer shell: there a related view's page loses the input region
  // its drawn shape gives, and clicks on the button fall through.
  WebKitWebView* related = nullptr;
  w->shared_page_process = spec.shared_page_process && !wayland;
  if (spec.shared_page_process)
    for (const auto& [label, other] : windows)
      if (other.get() != w && other->shared_page_process && other->view) {
        related = other->view;
        break;
      }
  w->view = related ? WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related,
                                                   "user-content-manager", w->content, nullptr))
                    : WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                                   "user-content-manager", w->content, nullptr));
  if (spec.transparent) {
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(w->view, &clear);
  }
  WebKitSettings* settings = webkit_web_view_get_settings(w->view);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  g_signal_connect(w->view, "decide-policy", G_CALLBACK(&Impl::on_decide_policy), w);
  g_signal_connect(w->view, "load-changed", G_CALLBACK(&Impl::on_load_changed), w);
  return w->view;
}

void GtkWindowHost::Impl::deliver(const std::string& label, const std::string& text) {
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

void GtkWindowHost::Impl::serve_page(WebKitURISchemeRequest* request, gpointer data) {
  auto* self = static_cast<Impl*>(data);
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto served = self->files.serve(path ? path : "/");
  if (!served) return finish_error(request, served.error().c_str());
  finish_bytes(request, served->content_type, std::move(served->body));
}

gboolean GtkWindowHost::Impl::on_script_message(WebKitUserContentManager*, JSCValue* value,
                                                WebKitScriptMessageReply* reply, gpointer data) {
  auto* w = static_cast<Window*>(data);
  // Messages count only from the top-level document of the program's page
  // scheme. The handler is reachable from every frame of the view, and the
  // view's address says nothing about the sending frame: only the bridge
  // script, injected into the top frame alone, knows the window's key, and
  // every message it sends starts with it.
  if (is_page_uri(webkit_web_view_get_uri(w->view)) && jsc_value_is_string(value)) {
    gchar* text = jsc_value_to_string(value);
    if (auto message = keyed_message(text, w->bridge_key)) {
      w->impl->bridge->receive(w->label, std::string(*message));
    } else {
      append_log_line("Refused a page message from a frame that is not the window's page");
    }
    g_free(text);
  }
  JSCValue* none = jsc_value_new_null(jsc_value_get_context(value));
  webkit_script_message_reply_return_value(reply, none);
  g_object_unref(none);
  return TRUE;
}

gboolean GtkWindowHost::Impl::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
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
  // Saved files never become a document, in the window or in a frame.
  if (starts_with(target, w->impl->local_file_base)) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      (is_page_uri(uri) || target == "about:blank")) {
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

void GtkWindowHost::Impl::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* w = static_cast<Window*>(data);
  if (event == WEBKIT_LOAD_COMMITTED) {
    // A new document: its subscriptions start empty.
    w->impl->bridge->remove_page(w->label);
    w->impl->bridge->add_page(w->label, w->label);
  }
}

void GtkWindowHost::Impl::load_page(Window& w, const std::string& url) {
  const std::string address = std::string(kPageBase) + url;
  webkit_web_view_load_uri(w.view, address.c_str());
}

void GtkWindowHost::set_invoke_handler(InvokeHandler h) {
  TV_ASSERT_MAIN_THREAD(*impl_->options.main);
  impl_->bridge->set_invoke_handler(std::move(h));
}

void GtkWindowHost::set_page_event_handler(std::function<void(const PageEmitted&)> h) {
  TV_ASSERT_MAIN_THREAD(*impl_->options.main);
  impl_->bridge->set_page_event_handler(std::move(h));
}

std::shared_ptr<PageEvents> GtkWindowHost::page_events() { return impl_->events; }

void GtkWindowHost::run_page_script(const std::string& label, const std::string& body,
                                    std::function<void(Result<std::string>)> done) {
  TV_ASSERT_MAIN_THREAD(*impl_->options.main);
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

}  // namespace tv::port
