// The overlay pages against the fake host, for the browser checks of pointer
// and drop events (served by the Vite dev server; not part of the program's
// pages). ?view=float|island picks the page; ?signedIn=0 starts signed out.
import "../src/base.css";
import "../src/ui/look.css";
import { render } from "preact";
import { installFakeHost, type FakeHost } from "../src/testing/fakeHost";
import { OverlayHost } from "../src/views/overlay/OverlayHost";

declare global {
  interface Window {
    __host?: FakeHost;
  }
}

const params = new URLSearchParams(location.search);
const view = params.get("view") === "island" ? "island" : "float";
const signedIn = params.get("signedIn") !== "0";
const host = installFakeHost(
  {
    has_auth_token_marker: () => signedIn,
    get_auth_token: () => "t.o.k",
    get_user_info: () => ({ email: "a@b.c" }),
    get_settings_cmd: () => ({ app_mode: view === "island" ? "ai_paste" : "stt", agent_mode: params.get("mode") ?? "general", hotkey: "Fn" }),
    platform_info: () => ({ os: "linux", agentMode: true }),
    interview_is_active: () => false,
    held_state_cmd: () => ({ phase: "none", why: null }),
    resize_float_window: () => null,
    resize_island: () => null,
    drag_float_window: () => null,
    drag_end: () => null,
    begin_sign_in: () => "http://127.0.0.1:9/auth/desktop-callback?nonce=x",
    interview_live_info: () => null,
    take_interview_toggle: () => true,
    get_interview_context: () => ({}),
    upload_context_file: () => null,
    app_log_cmd: () => null,
    report_client_error_cmd: () => null,
    focus_island_cmd: () => null,
  },
  { "updater:check": () => null, "opener:open_url": () => null, "window:outer_position": () => ({ x: 0, y: 0 }), "window:start_dragging": () => null },
);
host.label = view;
window.__host = host;
render(<OverlayHost view={view} />, document.getElementById("root")!);
