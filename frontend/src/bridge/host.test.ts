import { afterEach, describe, expect, it } from "vitest";
import { COMMANDS } from "../generated/commands";
import { invoke } from "./host";

type Call = { command: string; args: Record<string, unknown> };

function fakeBridge(calls: Call[], reply: unknown) {
  (globalThis as unknown as { window: unknown }).window = {
    __TALVORUNA__: {
      label: "dashboard",
      invoke: (command: string, args: Record<string, unknown>) => {
        calls.push({ command, args });
        return Promise.resolve(reply);
      },
    },
  };
}

describe("typed invoke", () => {
  afterEach(() => {
    delete (globalThis as { window?: unknown }).window;
  });

  it("sends generated names with their arguments, and the older form alike", async () => {
    const calls: Call[] = [];
    fakeBridge(calls, null);
    await invoke("delete_history_entry_cmd", { id: "e1" });
    await invoke("clear_history_cmd");
    await invoke("sync_history_now", {});
    expect(calls).toEqual([
      { command: "delete_history_entry_cmd", args: { id: "e1" } },
      { command: "clear_history_cmd", args: {} },
      { command: "sync_history_now", args: {} },
    ]);
  });

  it("rejects with the sentence when the bridge is missing", async () => {
    (globalThis as unknown as { window: unknown }).window = {};
    await expect(invoke("platform_info")).rejects.toEqual({ code: "failed", message: "The page bridge is not available." });
  });

  it("knows every command of the back-end's table with its thread", () => {
    expect(Object.keys(COMMANDS)).toHaveLength(96);
    expect(COMMANDS.get_settings_cmd).toBe("task");
    expect(COMMANDS.delete_history_entry_cmd).toBe("main");
  });
});
