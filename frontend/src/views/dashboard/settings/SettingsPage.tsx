// The settings page: every preference outside the menus, each saved at
// once and confirmed by a short "Saved".
import type { ComponentChildren } from "preact";
import { useEffect, useRef, useState } from "preact/hooks";
import {
  AUTO_PASTE_MENU_ONLY,
  deleteRecording,
  getAuthToken,
  openExternal,
  revealRecordingsFolder,
  saveSettingsPatch,
  setAutoPaste,
  setBarGlass,
  setGhostMode,
  startTour,
  type Settings,
} from "../../../bridge/api";
import { failureText } from "../../../bridge/failures";
import { deviceWord, fileManagerName, keyLabels } from "../../../bridge/platform";
import { answerLength, keepRecordingsDays, setAnswerLength, setKeepRecordingsDays, type AnswerLength, type KeepDays } from "../../../bridge/storage";
import { Button, Keycap } from "../../../ui/components";
import { CopyButton, LoadingState, Note, PageHead, SegmentedControl, Switch } from "../../../ui/dashboard/kit";
import { useAccessibilityWatcher, useGhostLock, useRecordingsWatcher, useSettingsWatcher } from "../../../ui/dashboard/watchers";
import { AccessibilityWarning, WordsEditor } from "../../../ui/dashboard/WordsEditor";
import { callTypeOptions, callTypeValue, deleteAllLabel, deleteFailures, languageOptions, maskToken, SAVED_SHOW_MS, storageUsed } from "./settings";
import "./settings.css";

// The extension's page in the code editor's marketplace.
export const EXTENSION_PAGE = "https://marketplace.visualstudio.com/items?itemName=talvoruna.talvoruna";

type Message = { kind: "saved" | "error"; text: string } | null;

function SettingsSection({ id, title, last, children }: { id: string; title: string; last?: boolean; children?: ComponentChildren }) {
  return (
    <section class={last ? "dv2-card flush dv2-settings-section last" : "dv2-card flush dv2-settings-section"} aria-labelledby={id}>
      <h2 class="dv2-label dv2-settings-heading" id={id}>
        {title}
      </h2>
      {children}
    </section>
  );
}

// This system cannot keep a window out of screen capture, so the row says
// so; the switch still keeps the setting and its lock.
export const GHOST_UNAVAILABLE = "Not available on Linux: people watching your screen share or recording still see Talvoruna.";
export const ghostHint = (locked: boolean) =>
  locked ? `${GHOST_UNAVAILABLE} Not allowed during an interview. You can change this when it ends.` : GHOST_UNAVAILABLE;

function SettingsRow({ title, hint, control, wrap, children }: { title: string; hint?: ComponentChildren; control?: string; wrap?: boolean; children?: ComponentChildren }) {
  return (
    <div class={wrap ? "dv2-row wrap" : "dv2-row"}>
      <div class="dv2-row-text">
        {control ? (
          <label class="dv2-settings-title" for={control}>
            {title}
          </label>
        ) : (
          <div class="dv2-settings-title">{title}</div>
        )}
        {hint !== undefined && <div class="dv2-settings-hint">{hint}</div>}
      </div>
      {children}
    </div>
  );
}

export function ExtensionTokenSection() {
  const [token, setToken] = useState<string | null | undefined>(undefined);
  const [shown, setShown] = useState(false);
  useEffect(() => {
    let live = true;
    getAuthToken().then(
      (t) => live && setToken(typeof t === "string" && t !== "" ? t : null),
      () => live && setToken(null),
    );
    return () => {
      live = false;
    };
  }, []);
  return (
    <div class="dv2-token-section">
      <p>Dictate in VS Code with the Talvoruna extension. It signs in with this token.</p>
      {token === undefined ? null : token === null ? (
        <Note kind="info">Sign in to see your token.</Note>
      ) : (
        <div class="dv2-token-line">
          <code class="dv2-token" aria-label="Your API token">
            {shown ? token : maskToken(token)}
          </code>
          <Button size="sm" onClick={() => setShown(!shown)}>
            {shown ? "Hide" : "Show"}
          </Button>
          <CopyButton text={token} object="your API token" class="btn btn-sm" />
        </div>
      )}
      <ol class="dv2-token-steps">
        <li>
          Install the extension:{" "}
          <button type="button" class="dv2-link" onClick={() => void openExternal(EXTENSION_PAGE).catch(() => {})}>
            Talvoruna for VS Code
          </button>
        </li>
        <li>
          In VS Code, press <b>Ctrl+M</b>, or run “Talvoruna: Start Recording”, and choose <b>I Have a Token</b>.
        </li>
        <li>Paste the token. That's it — hold the shortcut and talk.</li>
      </ol>
      <p class="dv2-token-warning">It works like a password for your account: don't share it or post it anywhere.</p>
    </div>
  );
}

export function SettingsPage() {
  const { settings, setSettings, error: loadError } = useSettingsWatcher();
  const recordings = useRecordingsWatcher(false);
  const locked = useGhostLock();
  const access = useAccessibilityWatcher();
  const [message, setMessageState] = useState<Message>(null);
  const [length, setLength] = useState<AnswerLength>("short");
  const [keepDays, setKeepDays] = useState<KeepDays>(0);
  const [confirmingDelete, setConfirmingDelete] = useState(false);
  const [deleting, setDeleting] = useState(false);
  const messageSeq = useRef(0);
  const live = useRef(true);
  const pc = deviceWord();
  const fm = fileManagerName();
  const keys = keyLabels();

  useEffect(() => {
    live.current = true;
    setLength(answerLength());
    setKeepDays(keepRecordingsDays());
    return () => {
      live.current = false;
    };
  }, []);

  const show = (m: Message) => {
    if (!live.current) return;
    const seq = ++messageSeq.current;
    setMessageState(m);
    if (m?.kind === "saved")
      setTimeout(() => {
        if (live.current && messageSeq.current === seq) setMessageState(null);
      }, SAVED_SHOW_MS);
  };
  const saved = (text = "Saved") => show({ kind: "saved", text });

  // The control shows the new value at once and goes back on a failure.
  const savePlain = async (patch: Partial<Settings>) => {
    if (!settings) return;
    const old = settings;
    setSettings({ ...old, ...patch });
    try {
      const merged = await saveSettingsPatch(patch);
      if (!live.current) return;
      setSettings(merged);
      saved();
    } catch (e) {
      if (!live.current) return;
      setSettings(old);
      show({ kind: "error", text: `Couldn't save that: ${failureText(e)}` });
    }
  };
  const saveByCommand = async (patch: Partial<Settings>, run: () => Promise<unknown>, pageSentences: readonly string[] = []) => {
    if (!settings) return;
    const old = settings;
    setSettings({ ...old, ...patch });
    try {
      await run();
      saved();
    } catch (e) {
      if (!live.current) return;
      setSettings(old);
      const text = failureText(e);
      show({ kind: "error", text: pageSentences.includes(text) ? text : `Couldn't save that: ${text}` });
    }
  };

  const reveal = () => {
    const first = recordings.rows?.[0]?.id;
    revealRecordingsFolder(first).catch((e) => show({ kind: "error", text: failureText(e) }));
  };

  const deleteAll = async () => {
    const rows = recordings.rows ?? [];
    setDeleting(true);
    let failed = 0;
    for (const row of rows) {
      if (row.status === "recording") continue;
      try {
        await deleteRecording(row.id, true);
      } catch {
        failed += 1;
      }
    }
    if (!live.current) return;
    setDeleting(false);
    setConfirmingDelete(false);
    recordings.reload();
    if (failed > 0) show({ kind: "error", text: deleteFailures(failed, fm) });
    else saved(`Recordings deleted from this ${pc}`);
  };

  const s = settings;
  const rowCount = recordings.rows?.length ?? 0;
  const cloudAudio = s?.cloud_audio !== false;
  const sync = s?.sync_history !== false;
  const callType = callTypeValue(s?.agent_mode);
  const ghostOn = locked || s?.ghost_mode === true;

  return (
    <div class="dv2-page narrow settings" data-page="settings">
      <PageHead
        title="Settings"
        subtitle="Changes save straight away."
        actions={
          message?.kind === "saved" ? (
            <span class="dv2-settings-saved" aria-live="polite">
              {message.text}
            </span>
          ) : (
            <span aria-live="polite" />
          )
        }
      />
      <AccessibilityWarning watch={access} />
      {message?.kind === "error" && (
        <Note kind="error" onDismiss={() => setMessageState(null)}>
          {message.text}
        </Note>
      )}
      {loadError && <Note kind="error">Couldn't read your settings: {loadError}</Note>}
      {!s ? (
        !loadError && <LoadingState label="Loading settings…" />
      ) : (
        <>
          <SettingsSection id="s-general" title="General">
            <SettingsRow title="Open at login" hint={`Start Talvoruna when your ${pc} starts.`}>
              <Switch label="Open at login" checked={s.launch_at_login === true} onChange={(on) => void savePlain({ launch_at_login: on })} />
            </SettingsRow>
            <SettingsRow title="Hide Talvoruna from screen sharing" hint={ghostHint(locked)}>
              <Switch
                label="Hide Talvoruna from screen sharing"
                checked={ghostOn}
                disabled={locked}
                onChange={(on) => void saveByCommand({ ghost_mode: on }, () => setGhostMode(on))}
              />
            </SettingsRow>
            <SettingsRow title="Show me around" hint="The short tour of the floating button, again.">
              <Button size="sm" onClick={() => void startTour().catch(() => {})}>
                Start the tour
              </Button>
            </SettingsRow>
            <SettingsRow title="Language you speak" hint="Used for Voice to Text and calls." control="lang">
              <select id="lang" class="dv2-select" value={s.language} onChange={(e) => void savePlain({ language: (e.currentTarget as HTMLSelectElement).value })}>
                {languageOptions(s.language ?? "").map(([v, label]) => (
                  <option key={v} value={v}>
                    {label}
                  </option>
                ))}
              </select>
            </SettingsRow>
          </SettingsSection>

          <SettingsSection id="s-voice" title="Voice to Text" last>
            <SettingsRow
              title={`How ${keys.dictate} works`}
              wrap
              hint={s.recording_mode === "push_to_talk" ? `Hold ${keys.dictate} while you speak, let go to type.` : `Tap ${keys.dictate} to start, tap again to stop.`}
            >
              <SegmentedControl
                label={`How ${keys.dictate} works`}
                value={s.recording_mode === "push_to_talk" || s.recording_mode === "toggle" ? s.recording_mode : null}
                options={[
                  ["push_to_talk", "Hold to talk"],
                  ["toggle", "Tap to start/stop"],
                ]}
                onChange={(v) => void savePlain({ recording_mode: v })}
              />
            </SettingsRow>
            <SettingsRow title="Type into the app automatically" hint="Off: your words go to the clipboard instead.">
              <Switch
                label="Type into the app automatically"
                checked={s.auto_paste !== false}
                onChange={(on) => void saveByCommand({ auto_paste: on }, () => setAutoPaste(on), [AUTO_PASTE_MENU_ONLY])}
              />
            </SettingsRow>
            <div class="dv2-row dv2-settings-full">
              <div class="dv2-row-text">
                <div class="dv2-settings-title">Words Talvoruna should know</div>
                <div class="dv2-settings-hint">Names and jargon, so they come out right. Used for calls too.</div>
                <WordsEditor inline />
              </div>
            </div>
          </SettingsSection>

          <SettingsSection id="s-agent" title="Vivodor">
            <SettingsRow title="Usual call type" hint="What Vivodor starts with. You can change it on each call." control="calltype">
              <select id="calltype" class="dv2-select" value={callType} onChange={(e) => void savePlain({ agent_mode: (e.currentTarget as HTMLSelectElement).value })}>
                {callTypeOptions(callType).map(([v, label]) => (
                  <option key={v} value={v}>
                    {label}
                  </option>
                ))}
              </select>
            </SettingsRow>
            <SettingsRow title="Answer length" wrap hint={`${keys.mod}${keys.enter} gives this. ${keys.mod}${keys.shift}${keys.enter} always gives the other.`}>
              <SegmentedControl
                label="Answer length"
                value={length}
                options={[
                  ["short", "Short"],
                  ["full", "Detailed"],
                ]}
                onChange={(v) => {
                  setLength(v);
                  setAnswerLength(v);
                  saved();
                }}
              />
            </SettingsRow>
            <SettingsRow title="Vivodor bar look" wrap hint="Dark, or the warm glass of Talvoruna for Chrome.">
              <SegmentedControl
                label="Vivodor bar look"
                value={s.bar_glass === "warm" ? "warm" : "dark"}
                options={[
                  ["dark", "Dark"],
                  ["warm", "Warm glass"],
                ]}
                onChange={(v) => void saveByCommand({ bar_glass: v }, () => setBarGlass(v))}
              />
            </SettingsRow>
          </SettingsSection>

          <SettingsSection id="s-sync" title="Your account">
            <SettingsRow
              title="Save call audio to your account"
              hint={cloudAudio ? "Play your calls on any computer you sign in on." : `Off: new call audio stays on this ${pc}.`}
            >
              <Switch label="Save call audio to your account" checked={cloudAudio} onChange={(on) => void savePlain({ cloud_audio: on })} />
            </SettingsRow>
            <SettingsRow
              title="Sync dictation history"
              hint={sync ? "See what you've dictated on every computer you sign in on." : `Off: new dictations stay on this ${pc}.`}
            >
              <Switch label="Sync dictation history" checked={sync} onChange={(on) => void savePlain({ sync_history: on })} />
            </SettingsRow>
          </SettingsSection>

          <SettingsSection id="s-privacy" title="Privacy & storage" last>
            <SettingsRow title="Call recordings" wrap hint={`On this ${pc} · ${storageUsed(recordings.rows)} used`}>
              <Button size="sm" onClick={reveal}>
                Show in {fm}
              </Button>
            </SettingsRow>
            <SettingsRow title="Keep recordings" hint={`Older ones are deleted from this ${pc} automatically.`} control="keep">
              <select
                id="keep"
                class="dv2-select"
                value={String(keepDays)}
                onChange={(e) => {
                  const v = Number((e.currentTarget as HTMLSelectElement).value) as KeepDays;
                  setKeepDays(v);
                  setKeepRecordingsDays(v);
                  saved();
                }}
              >
                <option value="0">Until I delete them</option>
                <option value="90">90 days</option>
                <option value="30">30 days</option>
              </select>
            </SettingsRow>
            <SettingsRow
              title={`Delete recordings on this ${pc}`}
              wrap
              hint={cloudAudio ? `Frees up space on this ${pc}. Audio already saved to your account stays there.` : `Removes every call recording from this ${pc}. Can't be undone.`}
            >
              {confirmingDelete ? (
                <span class="dv2-settings-confirm">
                  <Button size="sm" variant="danger" disabled={deleting} onClick={() => void deleteAll()}>
                    {deleting ? "Deleting…" : deleteAllLabel(rowCount)}
                  </Button>
                  <Button size="sm" disabled={deleting} onClick={() => setConfirmingDelete(false)}>
                    Cancel
                  </Button>
                </span>
              ) : (
                <Button size="sm" variant="danger" disabled={rowCount === 0} onClick={() => setConfirmingDelete(true)}>
                  Delete all…
                </Button>
              )}
            </SettingsRow>
          </SettingsSection>

          <SettingsSection id="s-vscode" title="VS Code extension">
            <ExtensionTokenSection />
          </SettingsSection>

          <SettingsSection id="s-keys" title="Keyboard shortcuts" last>
            <div class="dv2-keys">
              {(
                [
                  [keys.dictate, "Hold to talk"],
                  [`${keys.mod}/`, "Switch Voice to Text ↔ Vivodor"],
                  [`${keys.mod}${keys.enter}`, "Answer on a call"],
                  [`${keys.mod}${keys.shift}${keys.enter}`, "Fuller answer"],
                  [`${keys.ctrlAlt}D`, "Open the dashboard"],
                ] as const
              ).map(([cap, meaning]) => (
                <div class="dv2-keys-row" key={meaning}>
                  <span>
                    <Keycap size={13}>{cap}</Keycap>
                  </span>
                  <span>{meaning}</span>
                </div>
              ))}
            </div>
          </SettingsSection>
        </>
      )}
    </div>
  );
}
