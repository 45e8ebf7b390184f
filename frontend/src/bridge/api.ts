// One helper per back-end command, with the failure rule each one has: most
// pass the back-end's sentence through (a rejected promise with the text);
// those noted fall back to a default or ignore the failure.
import { CALL_MODES, OLDER_MEETING_MODE } from "../generated/commands";
import { failureCode, failureText, isMissingCommand } from "./failures";
import { channel, emit, invoke, op, openUrl } from "./host";
import { deviceWord } from "./platform";
import { readStored, removeStored, StorageKey } from "./storage";

const ignore = (p: Promise<unknown>): Promise<void> => p.then(
  () => undefined,
  () => undefined,
);
const orDefault = <T>(p: Promise<T>, fallback: T): Promise<T> => p.catch(() => fallback);
// Every command by its generated name, arguments and reply.
const call = invoke;
// The reply of a command this version does not declare yet, as the page reads it.
const untyped = <T>(p: Promise<unknown>) => p as Promise<T>;

// The settings record as the pages read and save it (the back-end owns the
// keys; pages touch the ones they know and pass the rest through).
export interface Settings {
  recording_mode: string;
  language: string;
  launch_at_login: boolean;
  show_widget: boolean;
  api_url: string;
  hotkey: string;
  float_edge: string;
  float_position: number;
  auto_follow_monitor: boolean;
  auto_paste: boolean;
  app_mode: string;
  ghost_mode: boolean;
  bar_glass: string;
  ghost_before_agent: boolean | null;
  agent_mode: string;
  stt_engine: string;
  last_call_mode: string;
  extension_store_url: string;
  extension_tip_dismissed: boolean;
  custom_words: string[];
  keep_dictation_samples: boolean;
  cloud_audio: boolean;
  sync_history: boolean;
  [key: string]: unknown;
}

export interface User {
  email?: string;
  display_name?: string | null;
  [key: string]: unknown;
}

// Logging and reports: failures ignored.
export const appLog = (message: string) => ignore(call("app_log_cmd", { message }));
export const reportClientError = (message: string) => ignore(call("report_client_error_cmd", { message }));

// Settings.
export const getSettings = () => call("get_settings_cmd") as Promise<Settings>;
export const saveSettings = (settings: Settings) => call("save_settings_cmd", { settings });
export async function saveSettingsPatch(patch: Partial<Settings>): Promise<Settings> {
  const merged = { ...(await getSettings()), ...patch } as Settings;
  await saveSettings(merged);
  return merged;
}
export const AUTO_PASTE_MENU_ONLY = "This can only be changed from the menu bar in this version.";
export async function setAutoPaste(on: boolean): Promise<void> {
  try {
    await call("set_auto_paste_cmd", { on });
  } catch (e) {
    throw isMissingCommand(e) ? AUTO_PASTE_MENU_ONLY : failureText(e);
  }
}
export const setBarGlass = (glass: string) => call("set_bar_glass_cmd", { glass });
export const dismissExtensionTip = () => ignore(call("dismiss_extension_tip"));
export const setAppMode = (mode: string) => call("set_app_mode_cmd", { mode });

// Ghost mode.
export const ghostOn = () => ignore(call("ghost_on_cmd"));
export const toggleGhostMode = () => call("toggle_ghost_mode_cmd");
export const ghostLocked = () => call("ghost_locked_cmd");
export async function setGhostMode(on: boolean): Promise<void> {
  const s = await getSettings();
  if (Boolean(s.ghost_mode) !== on) await toggleGhostMode();
}

// Call types: "sales" is kept as "meeting"; the call types run with ghost mode on.
export async function chooseCallType(type: string): Promise<Settings> {
  const stored = type === OLDER_MEETING_MODE ? "meeting" : type;
  if ((CALL_MODES as readonly string[]).includes(stored)) await ghostOn();
  const merged = await saveSettingsPatch({ agent_mode: stored });
  await ignore(emit("agent-mode-changed", stored));
  return merged;
}

// Custom words. The first read in a page moves the older page-side list to
// the back-end, once, and only into an empty back-end list; the page key is
// removed either way. Concurrent readers share the move; a failed move is
// tried again by the next read.
let wordsMove: Promise<void> | null = null;
async function moveOldWords(): Promise<void> {
  const old = readStored<string[]>(StorageKey.customWords, [], (v): v is string[] =>
    Array.isArray(v) && v.every((w) => typeof w === "string"),
  );
  if (old.length > 0) {
    const current = await call("get_custom_words");
    if (!Array.isArray(current) || current.length === 0) await call("set_custom_words", { words: old });
  }
  removeStored(StorageKey.customWords);
}
export async function customWords(): Promise<string[]> {
  wordsMove ??= moveOldWords().catch((e) => {
    wordsMove = null;
    throw e;
  });
  await wordsMove;
  return call("get_custom_words");
}
export const saveCustomWords = (words: string[]) => call("set_custom_words", { words });
export const resetWordsMoveForTests = () => {
  wordsMove = null;
};

// Account and sign-in.
export const getAuthToken = () => call("get_auth_token");
export const saveAuthToken = (token: string) => call("save_auth_token", { token });
export const hasAuthTokenMarker = () => call("has_auth_token_marker");
export const logout = () => call("logout");
export const readAccount = () => orDefault<User | null>(call("get_user_info"), null);
export async function readAccountState(): Promise<{ user: User | null; signedOut: boolean }> {
  try {
    return { user: await call("get_user_info"), signedOut: false };
  } catch (e) {
    return { user: null, signedOut: failureCode(e) === "signed_out" };
  }
}
export const beginSignInAddress = () => call("begin_sign_in");
export async function signIn(): Promise<void> {
  const address = await beginSignInAddress();
  await openUrl(address);
}

// Links: the default browser, or (dashboard and popover) a new browsing
// context when that fails, for the same kinds of address the host opens.
const OPENABLE = /^(https?:|mailto:|tel:)/i;
export async function openExternal(address: string): Promise<void> {
  try {
    await openUrl(address);
  } catch (e) {
    if (!OPENABLE.test(address.trim())) throw failureText(e);
    window.open(address, "_blank", "noopener,noreferrer");
  }
}
export const openWithDefault = (address: string) => openUrl(address);

// Updates: the overlay host checks at start and then this often.
export const UPDATE_CHECK_INTERVAL_MS = 21_600_000;
export interface AvailableUpdate {
  version: string;
  mandatory: boolean;
  downloadAndInstall(onProgress?: (message: unknown) => void): Promise<void>;
  close(): Promise<void>;
}
interface HostUpdate {
  rid: number;
  version: string;
  rawJson?: Record<string, unknown>;
}
export async function checkForUpdate(): Promise<AvailableUpdate | null> {
  const token = await getAuthToken().catch(() => null);
  const headers = token ? { Authorization: `Bearer ${token}` } : {};
  const found = await op<HostUpdate | null>("updater:check", { headers });
  if (!found) return null;
  return {
    version: found.version,
    mandatory: found.rawJson?.mandatory === true,
    downloadAndInstall: (onProgress) =>
      op<void>("updater:download_and_install", {
        rid: found.rid,
        onEvent: channel<unknown>((m) => onProgress?.(m)),
      }),
    close: () => op<void>("resources:close", { rid: found.rid }),
  };
}
export const reportUpdateFailure = (step: "check" | "install", error: unknown) =>
  reportClientError(`Update ${step} failed: ${failureText(error)}`);
export const setUpdateRequired = (required: boolean) => call("set_update_required_cmd", { required });

// Permissions.
export const checkMicrophonePermission = () => orDefault(call("check_microphone_permission"), 3);
export const checkAccessibilityPermission = () => call("check_accessibility_permission");
export const requestAccessibilityPermission = () => call("request_accessibility_permission");
export const requestSystemAudioPermission = () => call("request_system_audio_permission");
export const openPermissionSettings = (page: "microphone" | "accessibility" | "systemAudio") =>
  call("open_permission_settings_cmd", { page });
export const logAccessibilityStep = (step: string) => {
  void ignore(call("log_accessibility_step", { step }));
};
export const resetAccessibility = () => call("reset_accessibility_cmd");
export const fixAccessibilityAndRestart = () => call("fix_accessibility_and_restart");
export const takeAccessibilityFixPending = () => call("take_accessibility_fix_pending");

// Windows and the shell.
export const dragFloatWindow = (dx: number, dy: number) => call("drag_float_window", { dx, dy });
export const dragEnd = () => call("drag_end");
export const resizeFloatWindow = (width: number, height: number) => call("resize_float_window", { width, height });
export const resizeIsland = (width: number, height: number) => call("resize_island", { width, height });
export const resizePopover = (height: number) => call("resize_popover", { height });
export const focusIsland = () => call("focus_island_cmd");
export const toggleIsland = () => call("toggle_island_cmd");
export const hidePopover = () => call("hide_popover");
export const showDashboard = () => call("show_dashboard_cmd");
export const showDashboardPage = (page: string, callId?: string) =>
  call("show_dashboard_page", callId === undefined ? { page } : { page, call: callId });
export const showWelcome = () => call("show_welcome_cmd");
export const startTour = () => call("start_tour");
export const closeTour = (finished: boolean) => call("close_tour", { finished });
export const placeTour = (height: number) => call("place_tour", { height });

// The focused application and screen.
export const getActiveApp = () => call("get_active_app");
export const getSelectedText = () => call("get_selected_text_cmd");
export const takeScreenshot = () => call("take_screenshot_cmd");
export const pasteText = (text: string) => call("paste_text", { text });

// Dictation.
export const heldState = () => call("held_state_cmd");
export const heldLater = () => call("held_later_cmd");
export const startRecording = () => call("start_recording_cmd");
export const stopAndTranscribe = () => call("stop_and_transcribe_cmd");
export const previewTranscribe = () => call("preview_transcribe_cmd");

// History.
export const getHistory = () => call("get_history_cmd");
export const searchHistory = (query: string) => call("search_history_cmd", { query });
export const deleteHistoryEntry = (id: string) => call("delete_history_entry_cmd", { id });
export const clearHistory = () => call("clear_history_cmd");
export const syncHistoryNow = () => call("sync_history_now");

// The call engine.
export const startInterview = (mode: string) => call("start_interview", { mode });
export type StopArgs = { reason: string } & ({ remote: boolean; recordId?: string } | { keepCall: boolean });
export const stopInterview = (args: StopArgs) => call("stop_interview", args);
export const rejoinInterview = (session: string | null) => call("rejoin_interview", { session });
export const interviewState = <T = unknown>(since: unknown) => untyped<T>(call("interview_state", { since }));
export const interviewIsActive = () => orDefault(call("interview_is_active"), false);
export const interviewLiveInfo = () => call("interview_live_info");
export const takeInterviewToggle = () => orDefault(call("take_interview_toggle"), true);
export const meetCallOpen = () => call("meet_call_open");

// The call assistant.
export const interviewAnswer = (depth: string, question: string, source: string) =>
  call("interview_answer", { depth, question, source });
export const nameSpeakers = (names: Record<string, string>) => call("name_speakers", { names });
export const getInterviewContext = <T = unknown>(mode: string) =>
  orDefault<T | null>(untyped<T>(call("get_interview_context", { mode })), null);
export const deleteInterviewContext = (mode: string, kind: string) => call("delete_interview_context", { mode, kind });
export const pickContextFile = (mode: string, kind: string) => call("pick_context_file", { mode, kind });
// A pick's answer: the service's record of the stored file (its reply's
// data: an object, or whatever the service sends; true from older hosts)
// once a file was chosen and uploaded; null when the dialog was cancelled.
export const contextFileStored = (answer: unknown) => answer !== null && answer !== undefined && answer !== false;
export const uploadContextFile = (mode: string, kind: string, path: string) =>
  call("upload_context_file", { mode, kind, path });
export const uploadInterviewContext = (mode: string, kind: string, text: string) =>
  call("upload_interview_context", { mode, kind, text });
export const voiceMemoryEnabled = () => orDefault(call("voice_memory_enabled"), false);
export const stopCallChat = () => ignore(call("stop_call_chat"));
export const cancelFixSpeakers = () => ignore(call("cancel_fix_speakers"));
export const listSessionRecords = <T = unknown>() => untyped<T[]>(call("list_session_records"));

// Saved calls.
export type ChatMessage = {
  role: string;
  content: string;
};
export async function askAboutSavedCall(id: string, messages: ChatMessage[], onText: (t: string) => void): Promise<void> {
  const onEvent = channel<{ kind?: string; text?: string }>((m) => {
    if (m && m.kind === "delta" && typeof m.text === "string") onText(m.text);
  });
  try {
    await call("ask_about_call", { id, messages: messages.slice(-20), onEvent });
  } catch (e) {
    throw isMissingCommand(e) ? "Update Talvoruna to ask about your calls." : failureText(e);
  }
}

export interface SavedLine {
  speaker: string;
  label?: string | null;
  text: string;
  t0_ms: number;
  t1_ms?: number | null;
}
export function speakerFixLines(lines: SavedLine[]) {
  return lines
    .filter((l) => l.speaker === "them" && l.label && l.text.trim() !== "")
    .map((l) => ({ label: l.label, t0_ms: l.t0_ms, t1_ms: l.t1_ms, chars: l.text.length }));
}
export const fixSavedCallSpeakers = (
  id: string,
  lines: SavedLine[],
  names: Record<string, string>,
  onPercent: (p: number) => void,
) =>
  call("fix_speakers", {
    id,
    lines: speakerFixLines(lines),
    names,
    onEvent: channel<{ percent?: number }>((m) => {
      if (m && typeof m.percent === "number") onPercent(m.percent);
    }),
  });

export async function savedCall<T = unknown>(id: string): Promise<T | "gone"> {
  try {
    return await untyped<T>(call("get_session_record", { id }));
  } catch (e) {
    if (failureCode(e) === "not_found") return "gone";
    throw failureText(e);
  }
}

export interface SessionRecordSummary {
  id: string;
  title?: string | null;
  shared?: unknown;
}
export async function savedCallTitles(): Promise<{ titles: Map<string, string>; shared: Set<string> }> {
  const records = await listSessionRecords<SessionRecordSummary>();
  const titles = new Map<string, string>();
  for (const r of Array.isArray(records) ? records : []) if (r && r.title) titles.set(r.id, r.title);
  return { titles, shared: sharedIds(records) };
}
export function sharedIds(records: SessionRecordSummary[] | null | undefined): Set<string> {
  return new Set((Array.isArray(records) ? records : []).filter((r) => r && r.shared === true).map((r) => r.id));
}

export async function renameSavedCallPeople(id: string, names: Record<string, string>): Promise<void> {
  try {
    await call("name_record_speakers", { id, names });
  } catch (e) {
    throw isMissingCommand(e) ? "Renaming people on a saved call isn't available in this version yet." : failureText(e);
  }
}

export async function revealRecordingsFolder(id?: string): Promise<void> {
  try {
    await call("reveal_recordings_folder");
  } catch (e) {
    if (!isMissingCommand(e)) throw failureText(e);
    if (!id) throw `No recordings on this ${deviceWord()} yet.`;
    await revealRecording(id);
  }
}
export const revealRecording = (id: string) => call("reveal_recording", { id });
export const listRecordings = <T = unknown>() => untyped<T[]>(call("list_recordings"));
export const deleteRecording = (id: string, localOnly: boolean) => call("delete_recording", { id, localOnly });

// Cloud copies and files.
export async function listCloudRecordings<T = unknown>(): Promise<T[]> {
  try {
    const r = await untyped<{ recordings?: T[] } | null>(call("list_cloud_recordings"));
    return Array.isArray(r?.recordings) ? r.recordings : [];
  } catch {
    return [];
  }
}
export const cloudRecordingUrl = (id: string) => call("cloud_recording_url", { id });
export const pickTranscribeFile = () => call("pick_transcribe_file");
export const transcribeFile = <T = unknown>(path: string) => untyped<T>(call("transcribe_file_cmd", { path }));
export const cancelTranscribeFile = () => ignore(call("cancel_transcribe_file"));
export const cancelFilePicker = () => call("cancel_file_picker_cmd");
export const saveTranscriptTxt = (fileName: string, text: string) =>
  call("save_transcript_txt", { fileName, text });
export const listAnnouncements = async <T = unknown>(): Promise<T[]> => {
  const r = await orDefault<T[] | null>(untyped<T[] | null>(call("list_announcements")), null);
  return Array.isArray(r) ? r : [];
};
