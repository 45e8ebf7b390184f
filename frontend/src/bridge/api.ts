// One helper per back-end command, with the failure rule each one has: most
// pass the back-end's sentence through (a rejected promise with the text);
// those noted fall back to a default or ignore the failure.
import { Cmd, Evt, type CommandName } from "./commands";
import { failureText, isMissingCommand } from "./failures";
import { channel, emit, invoke, op, openUrl } from "./host";
import { deviceWord } from "./platform";
import { readStored, removeStored, StorageKey } from "./storage";

type Args = Record<string, unknown>;
const ignore = (p: Promise<unknown>): Promise<void> => p.then(
  () => undefined,
  () => undefined,
);
const orDefault = <T>(p: Promise<T>, fallback: T): Promise<T> => p.catch(() => fallback);
const call = <T = void>(name: CommandName, args: Args = {}) => invoke<T>(name, args);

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
export const appLog = (message: string) => ignore(call(Cmd.appLogCmd, { message }));
export const reportClientError = (message: string) => ignore(call(Cmd.reportClientErrorCmd, { message }));

// Settings.
export const getSettings = () => call<Settings>(Cmd.getSettingsCmd);
export const saveSettings = (settings: Settings) => call(Cmd.saveSettingsCmd, { settings });
export async function saveSettingsPatch(patch: Partial<Settings>): Promise<Settings> {
  const merged = { ...(await getSettings()), ...patch } as Settings;
  await saveSettings(merged);
  return merged;
}
export async function setAutoPaste(on: boolean): Promise<void> {
  try {
    await call(Cmd.setAutoPasteCmd, { on });
  } catch (e) {
    throw isMissingCommand(e) ? "This can only be changed from the menu bar in this version." : failureText(e);
  }
}
export const setBarGlass = (glass: string) => call(Cmd.setBarGlassCmd, { glass });
export const dismissExtensionTip = () => ignore(call(Cmd.dismissExtensionTip));
export const setAppMode = (mode: string) => call(Cmd.setAppModeCmd, { mode });

// Ghost mode.
export const ghostOn = () => ignore(call(Cmd.ghostOnCmd));
export const toggleGhostMode = () => call(Cmd.toggleGhostModeCmd);
export const ghostLocked = () => call<boolean>(Cmd.ghostLockedCmd);
export async function setGhostMode(on: boolean): Promise<void> {
  const s = await getSettings();
  if (Boolean(s.ghost_mode) !== on) await toggleGhostMode();
}

// Call types: "sales" is kept as "meeting"; the call types run with ghost mode on.
const GHOST_CALL_TYPES = ["interview", "behavioral", "coding", "system_design", "meeting"];
export async function chooseCallType(type: string): Promise<Settings> {
  const stored = type === "sales" ? "meeting" : type;
  if (GHOST_CALL_TYPES.includes(stored)) await ghostOn();
  const merged = await saveSettingsPatch({ agent_mode: stored });
  await ignore(emit(Evt.agentModeChanged, stored));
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
    const current = await call<string[]>(Cmd.getCustomWords);
    if (!Array.isArray(current) || current.length === 0) await call(Cmd.setCustomWords, { words: old });
  }
  removeStored(StorageKey.customWords);
}
export async function customWords(): Promise<string[]> {
  wordsMove ??= moveOldWords().catch((e) => {
    wordsMove = null;
    throw e;
  });
  await wordsMove;
  return call<string[]>(Cmd.getCustomWords);
}
export const saveCustomWords = (words: string[]) => call(Cmd.setCustomWords, { words });
export const resetWordsMoveForTests = () => {
  wordsMove = null;
};

// Account and sign-in.
export const getAuthToken = () => call<string | null>(Cmd.getAuthToken);
export const saveAuthToken = (token: string) => call(Cmd.saveAuthToken, { token });
export const hasAuthTokenMarker = () => call<boolean>(Cmd.hasAuthTokenMarker);
export const logout = () => call(Cmd.logout);
export const readAccount = () => orDefault<User | null>(call<User>(Cmd.getUserInfo), null);
export async function readAccountState(): Promise<{ user: User | null; signedOut: boolean }> {
  try {
    return { user: await call<User>(Cmd.getUserInfo), signedOut: false };
  } catch (e) {
    return { user: null, signedOut: failureText(e).includes("status 401") };
  }
}
export async function signIn(): Promise<void> {
  const address = await call<string>(Cmd.beginSignIn);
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
export const setUpdateRequired = (required: boolean) => call(Cmd.setUpdateRequiredCmd, { required });

// Permissions.
export const checkMicrophonePermission = () => orDefault(call<number>(Cmd.checkMicrophonePermission), 3);
export const checkAccessibilityPermission = () => call<boolean>(Cmd.checkAccessibilityPermission);
export const requestAccessibilityPermission = () => call<boolean>(Cmd.requestAccessibilityPermission);
export const requestSystemAudioPermission = () => call<boolean>(Cmd.requestSystemAudioPermission);
export const openPermissionSettings = (page: "microphone" | "accessibility" | "systemAudio") =>
  call(Cmd.openPermissionSettingsCmd, { page });
export const logAccessibilityStep = (step: string) => {
  void ignore(call(Cmd.logAccessibilityStep, { step }));
};
export const resetAccessibility = () => call(Cmd.resetAccessibilityCmd);
export const fixAccessibilityAndRestart = () => call(Cmd.fixAccessibilityAndRestart);
export const takeAccessibilityFixPending = () => call<boolean>(Cmd.takeAccessibilityFixPending);

// Windows and the shell.
export const dragFloatWindow = (dx: number, dy: number) => call(Cmd.dragFloatWindow, { dx, dy });
export const dragEnd = () => call(Cmd.dragEnd);
export const resizeFloatWindow = (width: number, height: number) => call(Cmd.resizeFloatWindow, { width, height });
export const resizeIsland = (width: number, height: number) => call(Cmd.resizeIsland, { width, height });
export const resizePopover = (height: number) => call(Cmd.resizePopover, { height });
export const focusIsland = () => call(Cmd.focusIslandCmd);
export const toggleIsland = () => call(Cmd.toggleIslandCmd);
export const hidePopover = () => call(Cmd.hidePopover);
export const showDashboard = () => call(Cmd.showDashboardCmd);
export const showDashboardPage = (page: string, callId?: string) =>
  call(Cmd.showDashboardPage, callId === undefined ? { page } : { page, call: callId });
export const showWelcome = () => call(Cmd.showWelcomeCmd);
export const startTour = () => call(Cmd.startTour);
export const closeTour = (finished: boolean) => call(Cmd.closeTour, { finished });
export const placeTour = (height: number) => call(Cmd.placeTour, { height });

// The focused application and screen.
export const getActiveApp = () => call<string>(Cmd.getActiveApp);
export const getSelectedText = () => call<string>(Cmd.getSelectedTextCmd);
export const takeScreenshot = () => call<string>(Cmd.takeScreenshotCmd);
export const pasteText = (text: string) => call(Cmd.pasteText, { text });

// Dictation.
export const heldState = () => call<{ phase?: string; why?: string }>(Cmd.heldStateCmd);
export const heldLater = () => call(Cmd.heldLaterCmd);
export const startRecording = () => call(Cmd.startRecordingCmd);
export const stopAndTranscribe = () => call<string>(Cmd.stopAndTranscribeCmd);
export const previewTranscribe = () => call<string>(Cmd.previewTranscribeCmd);

// History.
export const getHistory = <T = unknown>() => call<T[]>(Cmd.getHistoryCmd);
export const searchHistory = <T = unknown>(query: string) => call<T[]>(Cmd.searchHistoryCmd, { query });
export const deleteHistoryEntry = (id: string) => call(Cmd.deleteHistoryEntryCmd, { id });
export const clearHistory = () => call(Cmd.clearHistoryCmd);
export const syncHistoryNow = () => call(Cmd.syncHistoryNow);

// The call engine.
export const startInterview = (mode: string) => call(Cmd.startInterview, { mode });
export type StopArgs = { reason: string } & ({ remote: boolean; recordId?: string } | { keepCall: boolean });
export const stopInterview = (args: StopArgs) => call(Cmd.stopInterview, args);
export const rejoinInterview = (session: unknown) => call(Cmd.rejoinInterview, { session });
export const interviewState = <T = unknown>(since: unknown) => call<T>(Cmd.interviewState, { since });
export const interviewIsActive = () => orDefault(call<boolean>(Cmd.interviewIsActive), false);
export const interviewLiveInfo = <T = unknown>() => call<T | null>(Cmd.interviewLiveInfo);
export const takeInterviewToggle = () => orDefault(call<boolean>(Cmd.takeInterviewToggle), true);
export const meetCallOpen = () => call<boolean>(Cmd.meetCallOpen);

// The call assistant.
export const interviewAnswer = (depth: string, question: string, source: string) =>
  call(Cmd.interviewAnswer, { depth, question, source });
export const nameSpeakers = (names: Record<string, string>) => call(Cmd.nameSpeakers, { names });
export const getInterviewContext = <T = unknown>(mode: string) =>
  orDefault<T | null>(call<T>(Cmd.getInterviewContext, { mode }), null);
export const deleteInterviewContext = (mode: string, kind: string) => call(Cmd.deleteInterviewContext, { mode, kind });
export const pickContextFile = (mode: string, kind: string) => call<boolean>(Cmd.pickContextFile, { mode, kind });
export const uploadContextFile = (mode: string, kind: string, path: string) =>
  call(Cmd.uploadContextFile, { mode, kind, path });
export const uploadInterviewContext = (mode: string, kind: string, text: string) =>
  call(Cmd.uploadInterviewContext, { mode, kind, text });
export const voiceMemoryEnabled = () => orDefault(call<boolean>(Cmd.voiceMemoryEnabled), false);
export const stopCallChat = () => ignore(call(Cmd.stopCallChat));
export const cancelFixSpeakers = () => ignore(call(Cmd.cancelFixSpeakers));
export const listSessionRecords = <T = unknown>() => call<T[]>(Cmd.listSessionRecords);

// Saved calls.
export interface ChatMessage {
  role: string;
  content: string;
}
export async function askAboutSavedCall(id: string, messages: ChatMessage[], onText: (t: string) => void): Promise<void> {
  const onEvent = channel<{ kind?: string; text?: string }>((m) => {
    if (m && m.kind === "delta" && typeof m.text === "string") onText(m.text);
  });
  try {
    await call(Cmd.askAboutCall, { id, messages: messages.slice(-20), onEvent });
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
  call(Cmd.fixSpeakers, {
    id,
    lines: speakerFixLines(lines),
    names,
    onEvent: channel<{ percent?: number }>((m) => {
      if (m && typeof m.percent === "number") onPercent(m.percent);
    }),
  });

export async function savedCall<T = unknown>(id: string): Promise<T | "gone"> {
  try {
    return await call<T>(Cmd.getSessionRecord, { id });
  } catch (e) {
    if (failureText(e).includes("not-found")) return "gone";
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
    await call(Cmd.nameRecordSpeakers, { id, names });
  } catch (e) {
    throw isMissingCommand(e) ? "Renaming people on a saved call isn't available in this version yet." : failureText(e);
  }
}

export async function revealRecordingsFolder(id?: string): Promise<void> {
  try {
    await call(Cmd.revealRecordingsFolder);
  } catch (e) {
    if (!isMissingCommand(e)) throw failureText(e);
    if (!id) throw `No recordings on this ${deviceWord()} yet.`;
    await revealRecording(id);
  }
}
export const revealRecording = (id: string) => call(Cmd.revealRecording, { id });
export const listRecordings = <T = unknown>() => call<T[]>(Cmd.listRecordings);
export const deleteRecording = (id: string, localOnly: boolean) => call(Cmd.deleteRecording, { id, localOnly });

// Cloud copies and files.
export async function listCloudRecordings<T = unknown>(): Promise<T[]> {
  try {
    const r = await call<{ recordings?: T[] }>(Cmd.listCloudRecordings);
    return Array.isArray(r?.recordings) ? r.recordings : [];
  } catch {
    return [];
  }
}
export const cloudRecordingUrl = (id: string) => call<string>(Cmd.cloudRecordingUrl, { id });
export const pickTranscribeFile = () => call<string | null>(Cmd.pickTranscribeFile);
export const transcribeFile = <T = unknown>(path: string) => call<T>(Cmd.transcribeFileCmd, { path });
export const cancelTranscribeFile = () => ignore(call(Cmd.cancelTranscribeFile));
export const cancelFilePicker = () => call(Cmd.cancelFilePickerCmd);
export const saveTranscriptTxt = (fileName: string, text: string) =>
  call<boolean>(Cmd.saveTranscriptTxt, { fileName, text });
export const listAnnouncements = async <T = unknown>(): Promise<T[]> => {
  const r = await orDefault<T[] | null>(call<T[] | null>(Cmd.listAnnouncements), null);
  return Array.isArray(r) ? r : [];
};
