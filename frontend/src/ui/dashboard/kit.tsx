// The components the dashboard's pages are built from. They draw on the
// dashboard frame's classes ("dv2-…"), styled under the frame's root class.
import type { ComponentChildren, CSSProperties } from "preact";
import { useEffect, useRef, useState } from "preact/hooks";
import { deviceWord } from "../../bridge/platform";
import type { Settings } from "../../bridge/api";
import { currentModeName, isCurrentCallMode } from "../../calls/callModes";
import type { CallMode, OLDER_MEETING_MODE } from "../../generated/commands";

const join = (...classes: (string | false | null | undefined)[]) => classes.filter(Boolean).join(" ");

export function Switch({
  checked,
  onChange,
  label,
  disabled,
}: {
  checked: boolean;
  onChange: (on: boolean) => void;
  label: string;
  disabled?: boolean;
}) {
  return (
    <button
      type="button"
      role="switch"
      class="dv2-switch"
      aria-checked={checked ? "true" : "false"}
      aria-label={label}
      disabled={disabled}
      onClick={() => onChange(!checked)}
    >
      <span class="dv2-switch-knob" aria-hidden="true" />
    </button>
  );
}

export function SegmentedControl<T extends string>({
  value,
  options,
  onChange,
  label,
  glass,
  role = "radio",
  disabled,
}: {
  value: T | null;
  options: readonly (readonly [T, string])[];
  onChange: (value: T) => void;
  label: string;
  glass?: boolean;
  role?: "radio" | "tab";
  disabled?: boolean;
}) {
  return (
    <div class={join("dv2-seg", glass && "glass")} role={role === "tab" ? "tablist" : "radiogroup"} aria-label={label}>
      {options.map(([v, text]) => {
        const on = v === value;
        return (
          <button
            key={v}
            type="button"
            role={role}
            class={join("dv2-seg-item", on && "on")}
            aria-checked={role === "radio" ? (on ? "true" : "false") : undefined}
            aria-selected={role === "tab" ? (on ? "true" : "false") : undefined}
            disabled={disabled}
            onClick={() => onChange(v)}
          >
            {text}
          </button>
        );
      })}
    </div>
  );
}

export type NoteKind = "info" | "warn" | "error";
export function Note({ kind = "info", children, onDismiss, style }: { kind?: NoteKind; children?: ComponentChildren; onDismiss?: () => void; style?: CSSProperties }) {
  return (
    <div class={`dv2-note ${kind}`} role={kind === "error" ? "alert" : "status"} style={style}>
      <div class="dv2-note-text">{children}</div>
      {onDismiss && (
        <button type="button" class="dv2-link" onClick={onDismiss}>
          Dismiss
        </button>
      )}
    </div>
  );
}

export function EmptyState({ title, children }: { title: ComponentChildren; children?: ComponentChildren }) {
  return (
    <div class="dv2-empty">
      <div class="dv2-empty-title">{title}</div>
      {children !== undefined && <div class="dv2-empty-text">{children}</div>}
    </div>
  );
}

export function LoadingState({ label }: { label: string }) {
  return (
    <div class="dv2-loading" role="status" aria-live="polite">
      <span class="dv2-spinner" aria-hidden="true" />
      {label}
    </div>
  );
}

export function PageHead({ title, subtitle, actions }: { title: ComponentChildren; subtitle?: ComponentChildren; actions?: ComponentChildren }) {
  return (
    <header class="dv2-head">
      <div class="dv2-head-text">
        <h1 class="dv2-h1">{title}</h1>
        {subtitle !== undefined && <p class="dv2-sub">{subtitle}</p>}
      </div>
      {actions !== undefined && <div class="dv2-head-actions">{actions}</div>}
    </header>
  );
}

export function SearchField({
  id,
  label,
  value,
  onChange,
  placeholder,
  width = 260,
}: {
  id: string;
  label: string;
  value: string;
  onChange: (value: string) => void;
  placeholder?: string;
  width?: number;
}) {
  return (
    <span class="dv2-search" style={{ width: `${width}px` }}>
      <label class="sr-only" for={id}>
        {label}
      </label>
      <input
        id={id}
        type="search"
        class="dv2-input glass"
        value={value}
        placeholder={placeholder}
        onInput={(e) => onChange((e.currentTarget as HTMLInputElement).value)}
        onKeyDown={(e) => {
          if (e.key === "Escape") onChange("");
        }}
      />
    </span>
  );
}

export function SwapLabel({ first, second, showSecond }: { first: ComponentChildren; second: ComponentChildren; showSecond: boolean }) {
  return (
    <span class="dv2-swap">
      <span class={showSecond ? "dv2-swap-off" : undefined} aria-hidden={showSecond ? "true" : undefined}>
        {first}
      </span>
      <span class={showSecond ? undefined : "dv2-swap-off"} aria-hidden={showSecond ? undefined : "true"}>
        {second}
      </span>
    </span>
  );
}

export async function copyText(text: string): Promise<boolean> {
  try {
    await navigator.clipboard.writeText(text);
    return true;
  } catch {
    return false;
  }
}

export const COPY_RESET_MS = 1800;

export function CopyButton({
  text,
  label = "Copy",
  object,
  class: cls = "btn",
}: {
  text: string | (() => string);
  label?: string;
  object?: string;
  class?: string;
}) {
  const [state, setState] = useState<"idle" | "done" | "failed">("idle");
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(
    () => () => {
      if (timer.current) clearTimeout(timer.current);
    },
    [],
  );
  const click = async () => {
    const ok = await copyText(typeof text === "function" ? text() : text);
    setState(ok ? "done" : "failed");
    if (timer.current) clearTimeout(timer.current);
    timer.current = setTimeout(() => setState("idle"), COPY_RESET_MS);
  };
  return (
    <button type="button" class={cls} aria-label={object ? `${label} ${object}` : undefined} aria-live="polite" onClick={click}>
      {state === "failed" ? "Couldn't copy" : <SwapLabel first={label} second="Copied" showSecond={state === "done"} />}
    </button>
  );
}

export function UploadName({ name, ending, style }: { name: string; ending: string; style?: CSSProperties }) {
  return (
    <span class="dv2-upload-name" style={style} title={name}>
      <span class="dv2-upload-first">{name}</span>
      <span class="dv2-upload-ending">{ending}</span>
    </span>
  );
}

// ---- records and texts shared by the pages ----

// A label for every call mode (a new one does not type-check until it has one).
export const CALL_MODE_LABELS: Readonly<Record<string, string>> = {
  meeting: "Meeting",
  sales: "Meeting",
  interview: "Interview",
  behavioral: "Behavioral interview",
  coding: "Coding interview",
  system_design: "System design interview",
  general: "General",
} satisfies Record<CallMode | typeof OLDER_MEETING_MODE | "general", string>;

const asCallMode = (mode: unknown) => {
  const m = typeof mode === "string" ? currentModeName(mode) : mode;
  return isCurrentCallMode(m) ? m : null;
};
export const resolveCallMode = (s: Pick<Settings, "agent_mode" | "last_call_mode">) =>
  asCallMode(s.agent_mode) ?? asCallMode(s.last_call_mode) ?? "interview";

export interface RecordingRow {
  id: string;
  mode: string;
  started_at_ms: number;
  duration_secs: number;
  status: string;
  file: string | null;
  size_bytes: number;
  path: string | null;
  cloud?: "saved";
  cloud_only?: boolean;
  [key: string]: unknown;
}
export interface CloudRecording {
  session_id: string;
  mode?: string | null;
  started_at_ms: number;
  duration_secs: number;
  size_bytes: number;
  [key: string]: unknown;
}

export function mergeRecordings(local: RecordingRow[], cloud: CloudRecording[]): RecordingRow[] {
  const rows = new Map(local.map((r) => [r.id, { ...r }]));
  for (const c of cloud) {
    const row = rows.get(c.session_id);
    if (row) row.cloud = "saved";
    else
      rows.set(c.session_id, {
        id: c.session_id,
        mode: c.mode || "meeting",
        started_at_ms: c.started_at_ms,
        duration_secs: c.duration_secs,
        size_bytes: c.size_bytes,
        status: "ready",
        file: null,
        path: null,
        cloud: "saved",
        cloud_only: true,
      });
  }
  return [...rows.values()].sort((a, b) => b.started_at_ms - a.started_at_ms);
}

export const callsSubtitle = (cloudAudio: boolean) =>
  cloudAudio
    ? "Interviews and meetings you recorded. Audio is saved to your account, so it plays on any computer."
    : `Interviews and meetings you recorded. New audio stays on this ${deviceWord()}.`;

export const deleteRecordingWarning = (cloudOnly: boolean) =>
  cloudOnly
    ? "The audio is deleted from your account, on every computer. This can't be undone."
    : `The audio is deleted from this ${deviceWord()} and your account, so it's gone on every computer. This can't be undone.`;
