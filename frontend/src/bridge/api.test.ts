import { beforeEach, describe, expect, it, vi } from "vitest";
import { failure, installFakeHost } from "../testing/fakeHost";
import {
  askAboutSavedCall,
  checkForUpdate,
  checkMicrophonePermission,
  chooseCallType,
  customWords,
  fixSavedCallSpeakers,
  interviewIsActive,
  listCloudRecordings,
  openExternal,
  readAccountState,
  renameSavedCallPeople,
  reportUpdateFailure,
  resetWordsMoveForTests,
  revealRecordingsFolder,
  savedCall,
  savedCallTitles,
  saveSettingsPatch,
  setAutoPaste,
  setGhostMode,
  takeInterviewToggle,
} from "./api";
import { isMissingCommand } from "./failures";
import { resetPlatformForTests } from "./platform";
import { StorageKey } from "./storage";

function memoryStorage(initial: Record<string, string> = {}) {
  const data = new Map(Object.entries(initial));
  return {
    data,
    getItem: (k: string) => data.get(k) ?? null,
    setItem: (k: string, v: string) => void data.set(k, v),
    removeItem: (k: string) => void data.delete(k),
  };
}

function settingsHost(initial: Record<string, unknown>, more: Record<string, (a: Record<string, unknown>) => unknown> = {}) {
  let settings = { ...initial };
  const host = installFakeHost({
    get_settings_cmd: () => ({ ...settings }),
    save_settings_cmd: (a) => {
      settings = a.settings as Record<string, unknown>;
      return null;
    },
    ghost_on_cmd: () => null,
    toggle_ghost_mode_cmd: () => null,
    ...more,
  });
  return { host, current: () => settings };
}

beforeEach(() => {
  resetWordsMoveForTests();
  resetPlatformForTests();
  vi.unstubAllGlobals();
});

describe("choosing the call type", () => {
  it.each([
    ["sales", "meeting", true],
    ["meeting", "meeting", true],
    ["interview", "interview", true],
    ["system_design", "system_design", true],
    ["general", "general", false],
  ])("%s is stored as %s (ghost call: %s) and announced", async (type, stored, ghost) => {
    const { host, current } = settingsHost({ agent_mode: "general", hotkey: "Fn" });
    await chooseCallType(type);
    expect(current()).toEqual({ agent_mode: stored, hotkey: "Fn" });
    expect(host.namesCalled().includes("ghost_on_cmd")).toBe(ghost);
    expect(host.ops.find((o) => o.name === "event:emit")?.args).toEqual({ event: "agent-mode-changed", payload: stored });
  });

  it("a failing ghost command does not stop the choice", async () => {
    const { current } = settingsHost({ agent_mode: "general" }, { ghost_on_cmd: () => Promise.reject("no") });
    await chooseCallType("coding");
    expect(current().agent_mode).toBe("coding");
  });

  it("saveSettingsPatch saves the whole record with the patch laid over it", async () => {
    const { current } = settingsHost({ a: 1, b: 2 });
    await expect(saveSettingsPatch({ b: 3 } as never)).resolves.toEqual({ a: 1, b: 3 });
    expect(current()).toEqual({ a: 1, b: 3 });
  });
});

describe("setGhostMode", () => {
  it.each([
    [true, true, false],
    [false, false, false],
    [false, true, true],
    [true, false, true],
  ])("on=%s with ghost_mode %s toggles: %s", async (on, now, toggles) => {
    const { host } = settingsHost({ ghost_mode: now });
    await setGhostMode(on);
    expect(host.namesCalled().includes("toggle_ghost_mode_cmd")).toBe(toggles);
  });
});

describe("moving the page's old custom words", () => {
  const wordsHost = (backEnd: string[], failGet = 0) => {
    let words = [...backEnd];
    let failures = failGet;
    const host = installFakeHost({
      get_custom_words: () => (failures-- > 0 ? Promise.reject("busy") : [...words]),
      set_custom_words: (a) => {
        words = a.words as string[];
        return null;
      },
    });
    return { host, words: () => words };
  };

  it.each([
    [["Kubernetes"], [], ["Kubernetes"], true],
    [["Kubernetes"], ["Talvoruna"], ["Talvoruna"], false],
    [[], ["Talvoruna"], ["Talvoruna"], false],
  ])("page list %j, back-end list %j → %j (moved: %s); the key is removed", async (page, backEnd, after, moved) => {
    const store = memoryStorage({ [StorageKey.customWords]: JSON.stringify(page) });
    vi.stubGlobal("localStorage", store);
    const { host, words } = wordsHost(backEnd);
    await expect(customWords()).resolves.toEqual(after);
    expect(words()).toEqual(after);
    expect(host.namesCalled().includes("set_custom_words")).toBe(moved);
    expect(store.data.has(StorageKey.customWords)).toBe(false);
  });

  it("an unreadable page list is dropped without a move", async () => {
    const store = memoryStorage({ [StorageKey.customWords]: "{not json" });
    vi.stubGlobal("localStorage", store);
    const { host } = wordsHost([]);
    await customWords();
    expect(host.namesCalled()).toEqual(["get_custom_words"]);
    expect(store.data.size).toBe(0);
  });

  it("runs once for concurrent readers, and again after a failure", async () => {
    const store = memoryStorage({ [StorageKey.customWords]: JSON.stringify(["a"]) });
    vi.stubGlobal("localStorage", store);
    const { host, words } = wordsHost([], 1);
    const first = await Promise.allSettled([customWords(), customWords()]);
    expect(first.map((r) => r.status)).toEqual(["rejected", "rejected"]);
    expect(store.data.has(StorageKey.customWords)).toBe(true);
    await expect(customWords()).resolves.toEqual(["a"]);
    await customWords();
    expect(words()).toEqual(["a"]);
    expect(host.namesCalled().filter((n) => n === "set_custom_words")).toHaveLength(1);
  });
});

describe("failure rules", () => {
  // The code decides: a sentence that reads like a missing command is not one.
  it.each([
    [failure("unknown_command", "command x not found"), true],
    [failure("unknown_command", "unknown command: x is not available in this version"), true],
    [failure("not_allowed", "window:set_size is not allowed"), true],
    [failure("failed", "NOT ALLOWED for this window"), false],
    ["Command x not found", false],
  ])("%j is a missing command: %s", (e, missing) => {
    expect(isMissingCommand(e)).toBe(missing);
  });
  it("a plain failure is not", () => expect(isMissingCommand(failure("failed", "The service is down"))).toBe(false));

  it("defaults stand in where the rule says so", async () => {
    installFakeHost({});
    expect(await checkMicrophonePermission()).toBe(3);
    expect(await interviewIsActive()).toBe(false);
    expect(await takeInterviewToggle()).toBe(true);
    expect(await listCloudRecordings()).toEqual([]);
  });

  it.each([
    [failure("signed_out", "API returned status 401 Unauthorized"), true],
    [failure("failed", "API returned status 500 Internal Server Error"), false],
    [failure("failed", "API returned status 401"), false],
  ])("readAccountState after %j: signed out %s", async (e, signedOut) => {
    installFakeHost({ get_user_info: () => Promise.reject(e) });
    expect(await readAccountState()).toEqual({ user: null, signedOut });
  });

  it("older back-ends: the texts the pages show instead", async () => {
    installFakeHost({});
    await expect(setAutoPaste(true)).rejects.toBe("This can only be changed from the menu bar in this version.");
    await expect(renameSavedCallPeople("r1", {})).rejects.toBe(
      "Renaming people on a saved call isn't available in this version yet.",
    );
    await expect(askAboutSavedCall("r1", [], () => {})).rejects.toBe("Update Talvoruna to ask about your calls.");
    resetPlatformForTests("linux");
    await expect(revealRecordingsFolder()).rejects.toBe("No recordings on this computer yet.");
  });

  it("revealRecordingsFolder shows the one recording on an older back-end, other failures pass", async () => {
    const host = installFakeHost({ reveal_recording: () => null });
    await revealRecordingsFolder("rec-1");
    expect(host.calls[host.calls.length - 1]).toEqual({ name: "reveal_recording", args: { id: "rec-1" } });
    installFakeHost({ reveal_recordings_folder: () => Promise.reject("No file manager") });
    await expect(revealRecordingsFolder("rec-1")).rejects.toBe("No file manager");
  });

  it("savedCall: a record that is gone", async () => {
    installFakeHost({ get_session_record: () => Promise.reject(failure("not_found", "record not-found")) });
    await expect(savedCall("r")).resolves.toBe("gone");
    installFakeHost({ get_session_record: () => Promise.reject("offline") });
    await expect(savedCall("r")).rejects.toBe("offline");
  });
});

describe("saved calls through the bridge", () => {
  it("asks with the last 20 messages and passes each delta's text", async () => {
    const got: string[] = [];
    const host = installFakeHost({
      ask_about_call: (a) => {
        const ch = a.onEvent as { onmessage: (m: unknown) => void };
        ch.onmessage({ kind: "delta", text: "Hel" });
        ch.onmessage({ kind: "status", text: "ignored" });
        ch.onmessage({ kind: "delta", text: "lo" });
        return null;
      },
    });
    const messages = Array.from({ length: 25 }, (_, i) => ({ role: "user", content: `m${i}` }));
    await askAboutSavedCall("r1", messages, (t) => got.push(t));
    expect(got).toEqual(["Hel", "lo"]);
    const sent = host.calls[0].args.messages as { content: string }[];
    expect(sent.map((m) => m.content)).toEqual(messages.slice(5).map((m) => m.content));
  });

  it("fixes speakers with only the other side's labelled lines", async () => {
    const percents: number[] = [];
    const host = installFakeHost({
      fix_speakers: (a) => {
        (a.onEvent as { onmessage: (m: unknown) => void }).onmessage({ percent: 40 });
        return null;
      },
    });
    await fixSavedCallSpeakers(
      "r1",
      [
        { speaker: "them", label: "1", text: "héllo", t0_ms: 0, t1_ms: 900 },
        { speaker: "them", label: "", text: "no label", t0_ms: 1000 },
        { speaker: "them", label: "2", text: "   ", t0_ms: 2000 },
        { speaker: "you", label: "1", text: "mine", t0_ms: 3000 },
      ],
      { "1": "Ana" },
      (p) => percents.push(p),
    );
    expect(host.calls[0].args.lines).toEqual([{ label: "1", t0_ms: 0, t1_ms: 900, chars: 5 }]);
    expect(percents).toEqual([40]);
  });

  it("titles by id and the shared ids", async () => {
    installFakeHost({
      list_session_records: () => [
        { id: "a", title: "Standup", shared: true },
        { id: "b", title: "", shared: "yes" },
        { id: "c", title: null },
      ],
    });
    const { titles, shared } = await savedCallTitles();
    expect([...titles]).toEqual([["a", "Standup"]]);
    expect([...shared]).toEqual(["a"]);
  });
});

describe("updates and links", () => {
  it.each([
    [{ mandatory: true }, true],
    [{ mandatory: "true" }, false],
    [{}, false],
  ])("an update whose record holds %j is mandatory: %s", async (raw, mandatory) => {
    const host = installFakeHost({ get_auth_token: () => "tok" }, { "updater:check": () => ({ rid: 7, version: "2.13.0", rawJson: raw }) });
    const update = await checkForUpdate();
    expect(update?.version).toBe("2.13.0");
    expect(update?.mandatory).toBe(mandatory);
    expect(host.ops[0].args).toEqual({ headers: { Authorization: "Bearer tok" } });
  });

  it("no update, and no token: no header", async () => {
    const host = installFakeHost({}, { "updater:check": () => null });
    await expect(checkForUpdate()).resolves.toBeNull();
    expect(host.ops[0].args).toEqual({ headers: {} });
  });

  it("reports a failed step and ignores a failed report", async () => {
    const host = installFakeHost({});
    await reportUpdateFailure("install", "disk full");
    expect(host.calls[0]).toEqual({ name: "report_client_error_cmd", args: { message: "Update install failed: disk full" } });
  });

  it("openExternal falls back to a new browsing context only for web, mail and phone addresses", async () => {
    const open = vi.fn();
    vi.stubGlobal("window", { ...(globalThis as unknown as { window: object }).window, open });
    installFakeHost({}, { "opener:open_url": () => Promise.reject("no browser") });
    await openExternal("https://talvoruna.com/dashboard");
    expect(open).toHaveBeenCalledWith("https://talvoruna.com/dashboard", "_blank", "noopener,noreferrer");
    await expect(openExternal("javascript:alert(1)")).rejects.toBe("no browser");
    expect(open).toHaveBeenCalledTimes(1);
  });
});
