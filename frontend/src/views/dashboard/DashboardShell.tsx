// The dashboard: the program's main window. It finds out who is signed in,
// then shows the update-required screen, the signed-out view or the
// navigation rail with one of its seven pages.
import type { ComponentChildren } from "preact";
import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import { openExternal, signIn, type User } from "../../bridge/api";
import { useEvent } from "../../bridge/events";
import { failureText } from "../../bridge/failures";
import { startDragging } from "../../bridge/host";
import { siteAddress, SITE_BASE } from "../../bridge/service";
import { displayName, initialsFromAccount } from "../../calls/format";
import { BigButton, Button, GlassPanel, WallpaperRoot } from "../../ui/components";
import { Note } from "../../ui/dashboard/kit";
import { prefersReducedMotion } from "../../ui/motion";
import { markTextPainted } from "../../ui/paintMark";
import { NavIcon } from "./navIcons";
import { placeFromAddress, placeFromNavigate, type PageId, type Place } from "./navigation";
import { DashboardPage } from "./pages";
import {
  bulletBody,
  dismissAnnouncement,
  dismissedIds,
  isLongBody,
  KIND_LABELS,
  useAnnouncements,
  useSignIn,
  useUpdateWatcher,
  type Announcement,
  type UpdateWatch,
} from "./shellState";
import { startRecordingPruning } from "../../calls/keepRecordings";
import "./dashboard.css";

const GLIDE_MS = 224;
const GLIDE_EASING = "cubic-bezier(0.23, 1, 0.32, 1)";

const siteDomain = () => new URL(SITE_BASE).host;

const drag = (e: MouseEvent) => {
  if (e.button === 0) void startDragging().catch(() => {});
};

// The docked bar as the bar reports it: its layout and its height. A bare
// layout (an older bar) counts as the base full bar's height.
interface DockState {
  layout: "none" | "pill" | "full";
  height: number;
}
export const DOCK_TOP_GAP = 8;
export const DOCK_PAGE_GAP = 20;
export const BASE_FULL_BAR = 108;
export function dockStateOf(report: unknown): DockState {
  const r: { layout?: unknown; height?: unknown } = typeof report === "string" ? { layout: report } : report && typeof report === "object" ? report : {};
  const layout = r.layout === "pill" || r.layout === "full" ? r.layout : "none";
  const height = typeof r.height === "number" && Number.isFinite(r.height) ? r.height : BASE_FULL_BAR;
  return { layout, height: layout === "none" ? 0 : height };
}
// The page area starts below the full bar as tall as it stands (the pill's
// room is the stylesheet's); the bar sits 8 px below the window's top.
export const dockPadding = (d: DockState) =>
  d.layout === "full" ? { paddingTop: `${Math.ceil(DOCK_TOP_GAP + Math.max(d.height, BASE_FULL_BAR) + DOCK_PAGE_GAP)}px` } : undefined;

export function DashboardShell() {
  const [place, setPlace] = useState<Place>(() => placeFromAddress(window.location.search));
  const [dock, setDock] = useState<DockState>({ layout: "none", height: 0 });
  const [signIn, signOut] = useSignIn();
  const updates = useUpdateWatcher();
  const main = useRef<HTMLElement>(null);
  const lastPadding = useRef<number | null>(null);

  useEffect(() => startRecordingPruning(), []);
  useEffect(() => {
    if (signIn.state !== "loading") markTextPainted("dashboard");
  }, [signIn.state]);
  useEvent("dashboard-navigate", (payload) => {
    const next = placeFromNavigate(payload);
    if (next) setPlace(next);
  });
  useEvent("dock-layout", (report) => setDock(dockStateOf(report)));

  // The page area's top padding follows the docked bar; its content glides
  // to the new place instead of jumping.
  useLayoutEffect(() => {
    const area = main.current;
    if (!area) return;
    const padding = parseFloat(getComputedStyle(area).paddingTop) || 0;
    const before = lastPadding.current;
    lastPadding.current = padding;
    if (before === null || before === padding || prefersReducedMotion()) return;
    for (const child of Array.from(area.children)) {
      (child as HTMLElement).animate?.([{ transform: `translateY(${-(padding - before)}px)` }, { transform: "translateY(0)" }], {
        duration: GLIDE_MS,
        easing: GLIDE_EASING,
      });
    }
  }, [dock.layout, dock.height, signIn.state]);

  const navigate = (page: PageId, call: string | null = null) => {
    setPlace({ page, call });
    main.current?.scrollTo?.({ top: 0 });
  };

  if (signIn.state === "loading") {
    return (
      <WallpaperRoot class="dv2-window">
        <div class="dv2 dv2-loading-frame" onMouseDown={drag} />
      </WallpaperRoot>
    );
  }
  if (updates.update?.mandatory && updates.update.version) return <UpdateRequired watch={updates} />;
  if (signIn.state === "signed-out") return <SignedOutView />;

  const user = signIn.user;
  return (
    <WallpaperRoot class="dv2-window">
      <div class={dock.layout === "none" ? "dv2" : `dv2 docked ${dock.layout}`}>
        <div class="dv2-drag" onMouseDown={drag} />
        <NavRail page={place.page} user={user} onNavigate={navigate} />
        <main class="dv2-main" aria-label={place.page} ref={main} style={dockPadding(dock)}>
          <UpdateBanner watch={updates} />
          <AnnouncementBanner />
          <DashboardPage place={place} user={user} offline={signIn.offline} onNavigate={navigate} onSignedOut={signOut} />
        </main>
      </div>
    </WallpaperRoot>
  );
}

const RAIL: readonly (readonly [PageId, string])[] = [
  ["home", "Home"],
  ["history", "History"],
  ["journal", "Journal"],
  ["calls", "Calls & recordings"],
  ["settings", "Settings"],
];

function RailItem({ id, label, current, onNavigate }: { id: PageId; label: string; current: boolean; onNavigate: (p: PageId) => void }) {
  return (
    <button type="button" class={current ? "dv2-nav-item on" : "dv2-nav-item"} aria-current={current ? "page" : undefined} onClick={() => onNavigate(id)}>
      <NavIcon page={id} />
      <span class="dv2-ellipsis">{label}</span>
    </button>
  );
}

export function NavRail({ page, user, onNavigate }: { page: PageId; user: User | null; onNavigate: (p: PageId) => void }) {
  const name = displayName(user);
  const email = user?.email ?? "";
  const shown = name || email || "Your account";
  const initials = initialsFromAccount(name || email);
  return (
    <nav class="dv2-nav" aria-label="Dashboard">
      <div class="dv2-brand" onMouseDown={drag}>
        <img src="/logo-icon.png" alt="" width={28} height={28} />
        <span>Talvoruna</span>
      </div>
      {RAIL.map(([id, label]) => (
        <RailItem key={id} id={id} label={label} current={page === id} onNavigate={onNavigate} />
      ))}
      <div class="dv2-nav-spacer" />
      <p class="dv2-nav-private">
        <b>Private by design.</b> Your recordings are only for you.
      </p>
      <RailItem id="support" label="Help & support" current={page === "support"} onNavigate={onNavigate} />
      <button
        type="button"
        class={page === "account" ? "dv2-profile on" : "dv2-profile"}
        aria-current={page === "account" ? "page" : undefined}
        // Named by the visible name (the initials are hidden from assistive
        // technology), so what is read is what is shown.
        aria-description="Your account"
        onClick={() => onNavigate("account")}
      >
        <span class="dv2-avatar" aria-hidden="true">
          {initials}
        </span>
        <span class="dv2-ellipsis" title={email || undefined}>
          {shown}
        </span>
        <svg class="dv2-chevron" width="14" height="14" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2.2" aria-hidden="true">
          <path d="m9 6 6 6-6 6" />
        </svg>
      </button>
    </nav>
  );
}

function UpdateBanner({ watch }: { watch: UpdateWatch }) {
  if (!watch.update || watch.dismissed) return null;
  return (
    <Note kind="info" style={{ maxWidth: "1020px", marginBottom: "18px" }}>
      <span class="dv2-banner-row">
        <b>Talvoruna {watch.update.version} is available.</b>
        <Button variant="dark" size="sm" onClick={watch.install} disabled={watch.installing}>
          {watch.installing ? "Updating…" : "Update now"}
        </Button>
        {watch.failed && (
          <button type="button" class="dv2-link" onClick={() => void openExternal(siteAddress("/")).catch(() => {})}>
            Install failed — download instead
          </button>
        )}
        <button type="button" class="dv2-link muted" onClick={watch.dismiss}>
          Later
        </button>
      </span>
    </Note>
  );
}

export function AnnouncementBanner() {
  const list = useAnnouncements();
  const [dismissed, setDismissed] = useState<string[]>(dismissedIds);
  const [expanded, setExpanded] = useState(false);
  const shown: Announcement | undefined = list.find((a) => !dismissed.includes(a.id));
  if (!shown) return null;
  const label = KIND_LABELS[shown.kind];
  const long = isLongBody(shown.body);
  const close = () => {
    setDismissed(dismissAnnouncement(shown.id));
    setExpanded(false);
  };
  return (
    <section class={shown.kind === "heads_up" ? "dv2-announce heads-up" : "dv2-announce"} aria-label={label}>
      <div class="dv2-announce-text">
        {label && <div class="dv2-announce-kind">{label}</div>}
        <div class="dv2-announce-title">{shown.title}</div>
        <div class={long && !expanded ? "dv2-announce-body dv2-clamp3" : "dv2-announce-body"}>{bulletBody(shown.body)}</div>
        {(long || shown.link_url) && (
          <div class="dv2-announce-actions">
            {shown.link_url && (
              <Button variant="dark" size="sm" onClick={() => void openExternal(shown.link_url!).catch(() => {})}>
                {shown.link_label || "Learn more"}
              </Button>
            )}
            {long && (
              <button type="button" class="dv2-link" onClick={() => setExpanded(!expanded)}>
                {expanded ? "Show less" : "Show more"}
              </button>
            )}
          </div>
        )}
      </div>
      <button type="button" class="dv2-close" aria-label="Close" title="Close" onClick={close}>
        <svg width="14" height="14" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2.4" stroke-linecap="round" aria-hidden="true">
          <path d="M6 6l12 12M18 6 6 18" />
        </svg>
      </button>
    </section>
  );
}

function CentredLayout({ children }: { children?: ComponentChildren }) {
  return (
    <WallpaperRoot class="dv2-window">
      <div class="dv2 centred">
        <div class="dv2-drag" onMouseDown={drag} />
        <GlassPanel class="dv2-centred-panel">
          <img src="/logo-icon.png" alt="" width={48} height={48} class="dv2-centred-icon" />
          {children}
        </GlassPanel>
      </div>
    </WallpaperRoot>
  );
}

function UpdateRequired({ watch }: { watch: UpdateWatch }) {
  return (
    <CentredLayout>
      <h1 class="dv2-centred-title">Update required</h1>
      <p class="dv2-centred-text">
        Talvoruna {watch.update!.version} fixes problems in the version you're running. Dictation is paused until you update. It takes about a minute.
      </p>
      <BigButton class="w-full" onClick={watch.install} disabled={watch.installing}>
        {watch.installing ? "Updating…" : "Update now"}
      </BigButton>
      {watch.failed && (
        <p class="dv2-muted">
          The update couldn't be installed.{" "}
          <button type="button" class="dv2-link" onClick={() => void openExternal(siteAddress("/")).catch(() => {})}>
            Download it from {siteDomain()}
          </button>
        </p>
      )}
    </CentredLayout>
  );
}

export function SignedOutView() {
  const [waiting, setWaiting] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const start = () => {
    setError(null);
    setWaiting(true);
    signIn().catch((e) => {
      setWaiting(false);
      setError(`Couldn't open your browser: ${failureText(e)}`);
    });
  };
  return (
    <CentredLayout>
      <h1 class="dv2-centred-title">Sign in to Talvoruna</h1>
      <p class="dv2-centred-text">
        {waiting ? "Finish signing in in your browser. This window updates by itself." : "Your history, journal and calls are here once you're signed in."}
      </p>
      <BigButton class="w-full" onClick={start}>
        {waiting ? "Open the sign-in page again" : "Sign in with your browser"}
      </BigButton>
      {error && <Note kind="error">{error}</Note>}
    </CentredLayout>
  );
}
