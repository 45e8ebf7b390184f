// The agent turn of the assistant mode: each request (a finished dictation
// or a line typed into the bar) is answered through the service's agents
// endpoints, and the request and answer reach the bar as page events.
import { appLog, getActiveApp, getSelectedText, pasteText, takeScreenshot } from "../../bridge/api";
import { failureText } from "../../bridge/failures";
import { emit } from "../../bridge/host";
import { askAgent, routeAgent, runAgent, type HistoryTurn } from "../../bridge/service";

export const REPEAT_WINDOW_MS = 4000;
const HISTORY_LIMIT = 12;

// Words that ask the agent to look at the screen. Whole words only, so a
// word inside another ("ui" in "build", "see" in "seed") sends nothing.
const SCREEN_WORDS = /\b(screen|see|look|showing|what.?s (this|that|on|here)|read this|image|picture|display|page|window|ui|error|bug)\b/;
export const asksForScreen = (text: string) => SCREEN_WORDS.test(text.toLowerCase());

const messageOf = (e: unknown) => {
  const t = e === undefined || e === null ? "" : failureText(e);
  return (t || "unknown error").slice(0, 160);
};

interface Context {
  selected_text: string;
  active_app?: string;
  screen_image?: string;
}

export class AgentFlow {
  private last = { text: "", at: 0 };
  readonly history: HistoryTurn[] = [];

  // `mode` is the app mode when the request arrives.
  async take(text: string, mode: string): Promise<void> {
    const now = Date.now();
    if (text === this.last.text && now - this.last.at < REPEAT_WINDOW_MS) return;
    this.last = { text, at: now };
    if (!text || mode !== "ai_paste") return;
    let selected = "";
    let app: string | null = null;
    try {
      selected = (await getSelectedText()) ?? "";
    } catch {
      selected = "";
    }
    try {
      app = await getActiveApp();
    } catch {
      app = null;
    }
    if (selected) await emit("agent-selection-context", { voiceCommand: text, selectedText: selected }).catch(() => {});
    else await emit("agent-user-message", text).catch(() => {});

    if (!selected) {
      try {
        const r = await askAgent(text, null, app, [...this.history]);
        await this.answer(r?.answer ?? "");
        this.record(text, app, r?.answer ?? "");
      } catch (e) {
        const m = messageOf(e);
        void appLog(`[agent] chat failed: ${m}`);
        await this.answer(`Couldn't get an answer — ${m}`);
      }
      return;
    }

    try {
      const context: Context = { selected_text: selected };
      if (app !== null) context.active_app = app;
      const route = await routeAgent(text, context);
      if (route?.action === "clarify") {
        await emit("agent-clarification", route.question ?? "").catch(() => {});
        return;
      }
      const slug = route?.agent_slug ?? "";
      if (slug === "study" || asksForScreen(text)) {
        try {
          context.screen_image = await takeScreenshot();
        } catch {
          // Without the picture the agent still answers.
        }
      }
      const run = await runAgent(slug, text, context, [...this.history]);
      if (!run?.text) return;
      await this.answer(run.text);
      if (run.output_type === "paste") await pasteText(run.text);
      this.record(text, app, run.text);
    } catch (e) {
      void appLog(`[agent] agent path failed, answering plainly: ${messageOf(e)}`);
      try {
        const r = await askAgent(text, null, null, []);
        await this.answer(r?.answer ?? "");
      } catch (e2) {
        const m = messageOf(e2);
        void appLog(`[agent] failed: ${m}`);
        await this.answer(`Couldn't get an answer — ${m}`);
      }
    }
  }

  private answer(text: string) {
    return emit("agent-runa-response", text).catch(() => {});
  }

  private record(text: string, app: string | null, answer: string) {
    this.history.push({ role: "user", content: app ? `[${app}] ${text}` : text }, { role: "assistant", content: answer });
    this.history.splice(0, Math.max(0, this.history.length - HISTORY_LIMIT));
  }
}
