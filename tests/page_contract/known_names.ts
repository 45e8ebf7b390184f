// Type-checks: a command, its arguments and an event named as the back-end
// declares them.
import { emit, invoke, listen } from "../../frontend/src/bridge/host";

export async function probe(): Promise<void> {
  const words: string[] = await invoke("get_custom_words");
  await invoke("delete_history_entry_cmd", { id: words[0] ?? "" });
  await listen("held-changed", (e) => void e.payload.phase);
  await emit("float-icon-clicked");
}
