/*
 * Turns the text of a link into a route and carries that route out. read_deep_link() touches no
 * settings and no windows, so the route is settled before anything happens. DeepLinks::handle()
 * lets a sign-in link through in either state and asks for the signed-in marker before the open,
 * start and ask routes. The handlers work on the calling thread but post the window work, which
 * may run after they have returned, so what a posted task needs is copied into it.
 */
#include "shell/deep_links.h"

#include "audio/audio_events.h"
#include "call/call_events.h"
#include "shell/shell_events.h"

#include <curl/curl.h>

#include <array>

#include <nlohmann/json.hpp>
#include "account/sign_in.h"
#include "account/token_store.h"
#include "call/recording_files.h"
#include "config/app_folders.h"
#include "config/call_mode.h"
#include "config/settings_store.h"
#include "platform/app_log.h"
#include "runtime/main_thread.h"

#include "runtime/required.h"
#include "runtime/strict_json.h"
#include "runtime/text.h"

namespace tv::app {

namespace {

// application/x-www-form-urlencoded decoding: "+" is a blank, "%XX" a byte;
// a "%" not followed by two hex digits stays as it is.
std::string form_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size() && text::hex_digit_value(s[i + 1]) >= 0 &&
               text::hex_digit_value(s[i + 2]) >= 0) {
      // Both digits make one byte: "%21" is 2 * 16 + 1 = 33, a "!". The skip below keeps a decoded
      // byte from being read again, so "%2B" gives a plus and not a blank.
      out +=
          static_cast<char>(text::hex_digit_value(s[i + 1]) * 16 + text::hex_digit_value(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// A part the URL does not have comes back as an error code and reads as none. A value that is
// given belongs to the caller, so it is copied and then freed with curl_free().
std::optional<std::string> url_part(CURLU* u, CURLUPart part) {
  char* value = nullptr;
  if (curl_url_get(u, part, &value, 0) != CURLUE_OK || !value) return std::nullopt;
  std::string s(value);
  curl_free(value);
  return s;
}

std::string debug_option(const std::optional<std::string>& v) {
  return v ? "Some(\"" + outside_text(*v) + "\")" : "None";
}

bool holds_control_byte(std::string_view s) {
  for (char c : s) {
    // Plain char may be signed: without the cast a UTF-8 byte such as 0xC3 would be negative and
    // count as below 0x20.
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) return true;
  }
  return false;
}

}  // namespace

std::optional<ParsedUrl> parse_url(std::string_view text) {
  CURLU* u = curl_url();
  if (!u) return std::nullopt;
  const std::string s(text);
  std::optional<ParsedUrl> out;
  // Without the flag curl refuses a scheme it has no protocol for, and "talvoruna" is one.
  if (curl_url_set(u, CURLUPART_URL, s.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
    ParsedUrl p;
    p.scheme = text::ascii_lower(url_part(u, CURLUPART_SCHEME).value_or(""));
    p.host = url_part(u, CURLUPART_HOST).value_or("");
    p.query = url_part(u, CURLUPART_QUERY).value_or("");
    p.text = url_part(u, CURLUPART_URL).value_or(s);
    out = std::move(p);
  }
  curl_url_cleanup(u);
  return out;
}

std::optional<std::string> link_query_value(std::string_view query, std::string_view key) {
  std::size_t pos = 0;
  // The last pair sets amp to the size and pos to one past it, which ends the loop. An empty query
  // gives one empty pair, which is skipped.
  while (pos <= query.size()) {
    std::size_t amp = query.find('&', pos);
    if (amp == std::string_view::npos) amp = query.size();
    std::string_view pair = query.substr(pos, amp - pos);
    pos = amp + 1;
    if (pair.empty()) continue;
    std::size_t eq = pair.find('=');
    // Names are decoded before they are compared, so an escaped key matches too. Without a "=" eq
    // is npos and the whole pair is the name.
    std::string name = form_decode(pair.substr(0, eq));
    std::string value = eq == std::string_view::npos ? "" : form_decode(pair.substr(eq + 1));
    if (name == key) {
      // The first match decides: "page=&page=z" gives none, and the later pair is not looked at.
      if (value.empty()) return std::nullopt;
      return value;
    }
  }
  return std::nullopt;
}

std::optional<std::string> get_query_param(std::string_view raw, std::string_view key) {
  std::size_t q = raw.find('?');
  if (q == std::string_view::npos) return std::nullopt;
  std::string_view query = raw.substr(q + 1);
  query = query.substr(0, query.find('?'));
  std::size_t pos = 0;
  while (pos <= query.size()) {
    std::size_t amp = query.find('&', pos);
    if (amp == std::string_view::npos) amp = query.size();
    std::string_view part = query.substr(pos, amp - pos);
    pos = amp + 1;
    std::size_t eq = part.find('=');
    if (eq == std::string_view::npos) continue;
    // Unlike in link_query_value(), an empty value does not end the search: "token=&token=a" gives
    // "a". The split is at the first "=", so "token=a=b" gives "a=b".
    if (part.substr(0, eq) == key && eq + 1 < part.size()) return std::string(part.substr(eq + 1));
  }
  return std::nullopt;
}

DeepLinkRoute read_deep_link(std::string_view link) {
  DeepLinkRoute r;
  auto parsed = parse_url(text::trim_white_space(link));
  if (!parsed) return r;
  // Set before the scheme is checked, so that handle() can name the host of a link it ignores.
  r.host = text::ascii_lower(parsed->host);
  if (parsed->scheme != "talvoruna") return r;
  const std::string& q = parsed->query;
  if (r.host == "auth") {
    r.route = LinkRoute::Auth;
    r.token = get_query_param(link, "token");
    r.nonce = get_query_param(link, "nonce");
  } else if (r.host == "open") {
    r.route = LinkRoute::Open;
    if (auto page = link_query_value(q, "page")) {
      std::string p = text::ascii_lower(*page);
      // A page outside this list is dropped, and the link still opens the default page.
      if (p == "history" || p == "calls" || p == "home") r.page = p;
    }
    if (r.page == "calls") {
      auto id = link_query_value(q, "id");
      if (id && call::is_valid_recording_id(*id)) r.id = id;
    }
  } else if (r.host == "start") {
    std::string mode = text::ascii_lower(link_query_value(q, "mode").value_or(""));
    if (mode == "sales") mode = "meeting";
    if (mode == "meeting" || mode == "interview") {
      r.route = LinkRoute::Start;
      r.mode = mode;
    } else {
      r.route = LinkRoute::Open;  // neither page nor id: the default page
    }
  } else if (r.host == "ask") {
    r.route = LinkRoute::Ask;
    auto session = link_query_value(q, "session");
    if (session && call::is_valid_recording_id(*session)) r.session = session;
  }
  return r;
}

DeepLinks::DeepLinks(Parts parts) : parts_(std::move(parts)) {
  parts_.windows.require_all();
  required(parts_.calls, "the live-call look-up");
  required(parts_.sign_ins, "the pending sign-ins");
  required(parts_.settings, "the settings service");
  required(parts_.main, "the main-thread runner");
  // sign_in() calls this without asking whether it is set, so a missing store becomes one that
  // fails. The other optional parts are checked where they are used.
  if (!parts_.store_token)
    parts_.store_token = [](std::string_view) -> Status { return err("no token store"); };
}

void DeepLinks::on_main(std::function<void(const StartupWindows&)> fn) {
  // The task holds its own copy of the windows and does not refer to this object, which may be
  // gone when it runs.
  parts_.main->post([w = parts_.windows, fn = std::move(fn)] { fn(w); });
}

void DeepLinks::emit(const port::EventMessage& message) {
  if (parts_.emit) parts_.emit(message);
}

void DeepLinks::handle(std::string_view link) {
  const DeepLinkRoute r = read_deep_link(link);
  if (r.route == LinkRoute::Ignored) {
    append_log_line("[deeplink] ignored a link to " + outside_text(r.host));
    return;
  }
  // Comes before the signed-in check, because a sign-in link has to work while nobody is signed
  // in.
  if (r.route == LinkRoute::Auth) return sign_in(r);
  if (!has_auth_marker(parts_.settings->folder())) {
    append_log_line("[deeplink] signed out: showing the welcome window");
    on_main([](const StartupWindows& w) {
      w.screens->hide_popover();
      w.screens->show_welcome();
    });
    return;
  }
  switch (r.route) {
    case LinkRoute::Open:
      return open(r);
    case LinkRoute::Start:
      return start(r);
    case LinkRoute::Ask:
      return ask(r);
    default:
      return;
  }
}

void DeepLinks::sign_in(const DeepLinkRoute& r) {
  std::optional<std::string_view> nonce;
  if (r.nonce) nonce = *r.nonce;
  // The claim comes before the token is looked at. It uses the code up, so the same link sent
  // twice is not claimed again.
  const bool claimed = claim_sign_in_code(*parts_.sign_ins, nonce);
  if (claimed && !r.token) {
    on_main([](const StartupWindows& w) { w.screens->focus_welcome(); });
    return;
  }
  if (claimed) {
    // The token becomes a header value: one holding a control byte is
    // refused like a token the store could not keep.
    Status stored = holds_control_byte(*r.token)
                        ? Status(err("the sign-in token holds control characters"))
                        : parts_.store_token(*r.token);
    if (stored) {
      append_log_line("[auth] signed in from the browser");
      emit(bridge::event_message(kAuthTokenReceivedEvent, *r.token));
    } else {
      append_log_line("[auth] couldn't save the sign-in: " + stored.error());
      emit(bridge::event_message(kTranscriptionErrorEvent,
                                 "Failed to save token: " + stored.error()));
    }
    on_main([](const StartupWindows& w) { w.screens->focus_welcome(); });
    return;
  }
  // From here on the code was not claimed and the token is not stored. Whether somebody is signed
  // in decides between bringing the app forward and telling the pages that the sign-in expired.
  if (has_auth_marker(parts_.settings->folder())) {
    append_log_line("[auth] sign-in link after signing in: bringing the app forward");
    on_main([](const StartupWindows& w) { w.screens->focus_welcome(); });
    return;
  }
  append_log_line("[auth] sign-in link ignored: it doesn't carry this app's sign-in code");
  on_main([](const StartupWindows& w) { w.screens->show_welcome(); });
  emit(bridge::event_message(kSignInExpiredEvent));
}

void DeepLinks::open(const DeepLinkRoute& r) {
  append_log_line("[deeplink] open page=" + debug_option(r.page) + " id=" + debug_option(r.id));
  std::optional<std::string> target;
  if (r.page == "calls" && r.id) {
    target = "calls:" + *r.id;
  } else {
    target = r.page;
  }
  on_main([target](const StartupWindows& w) {
    w.screens->hide_popover();
    w.screens->open_dashboard(target);
  });
}

void DeepLinks::start(const DeepLinkRoute& r) {
  // Checked before anything is written, so a refused start leaves the call type and the modes as
  // they were.
  if (parts_.calls->call_running()) {
    append_log_line("[deeplink] start " + r.mode + " ignored: a session is running");
    if (parts_.notify) parts_.notify("Talvoruna", "Finish the current call first.");
    return;
  }
  append_log_line("[deeplink] start " + r.mode);
  std::string agent_mode;
  bool ai_paste = false;
  {
    // Held from the load to the save, so another writer taking this lock can't change the settings
    // in between. It ends with this block, before the mode and ghost switches are called.
    auto lock = parts_.settings->write_lock();
    Settings s = parts_.settings->load();
    bool keep = s.agent_mode == r.mode;
    if (r.mode == mode_name(CallMode::Interview)) {
      // A saved type of the interview family is kept when the link says "interview": "behavioral"
      // stays, while a "meeting" link replaces it.
      auto kept = call_mode_named(s.agent_mode);
      keep = keep || (kept && is_interview_family(*kept));
    }
    if (!keep) {
      s.agent_mode = r.mode;
      if (auto st = parts_.settings->save(s); !st) {
        append_log_line("[deeplink] couldn't save the call type: " + st.error());
      }
    }
    // The type in force, which may be the kept "behavioral" and not the link's "interview"; the
    // event below tells the pages this one.
    agent_mode = s.agent_mode;
    ai_paste = s.app_mode == "ai_paste";
  }
  if (!ai_paste && parts_.modes) parts_.modes->set_app_mode("ai_paste", true);
  if (!parts_.settings->load().ghost_mode && parts_.ghost) parts_.ghost->set(true);
  emit(bridge::event_message(call::kAgentModeChangedEvent, agent_mode));
  on_main([](const StartupWindows& w) {
    w.screens->hide_popover();
    w.screens->open_dashboard(std::string("home"));
  });
}

void DeepLinks::ask(const DeepLinkRoute& r) {
  const bool live = parts_.calls->call_running();
  append_log_line(std::string("[deeplink] ask (call named: ") + (r.session ? "true" : "false") +
                  ", live here: " + (live ? "true" : "false") + ")");
  on_main([](const StartupWindows& w) { w.screens->hide_popover(); });
  if (parts_.settings->load().app_mode != "ai_paste" && parts_.modes) {
    parts_.modes->set_app_mode("ai_paste", false);
  }
  EmitAll emit_fn = parts_.emit;
  on_main([emit_fn](const StartupWindows& w) {
    // The island is placed before it is shown, so it appears where it belongs. Without that window
    // these steps and the event are left out, but the float visibility is still refreshed.
    if (w.labelled->has_window("island")) {
      w.overlays->place_island();
      w.labelled->show("island");
      if (emit_fn) emit_fn(bridge::event_message(kIslandShownEvent));
      w.overlays->set_window_flags(kIslandTitle);
    }
    w.overlays->refresh_float_visibility();
    w.overlays->bring_to_front(kIslandTitle);
  });
  // The session is unset when its id was dropped, so a malformed id still asks, without naming a
  // call.
  if (parts_.call_links) parts_.call_links->start_call_from_link(r.session);
}

}  // namespace tv::app
