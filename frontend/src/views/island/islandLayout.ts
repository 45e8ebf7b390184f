// The island bar's window sizes per layout, and its mode list.

export interface Size {
  width: number;
  height: number;
}

export const COMPACT_BASE = 108;
export const COMPACT_WITH_NOTICE = 164;
export const SETUP_SIZE: Size = { width: 600, height: 398 };
export const MENU_SIZE: Size = { width: 600, height: 452 };
export const CHAT_SIZE: Size = { width: 600, height: 460 };
export const ANSWER_ERROR_SIZE: Size = { width: 600, height: 208 };
export const NOTES_SIZE: Size = { width: 600, height: 488 };
export const DICTATION_SIZE: Size = { width: 600, height: 108 };
export const PILL_SIZE: Size = { width: 380, height: 38 };
export const CLARIFICATION_SIZE: Size = { width: 380, height: 120 };

export const whosWhoSize = (people: number): Size => ({
  width: 600,
  height: people === 0 ? 258 : 244 + 53 * Math.min(people, 4) - 8,
});

export interface Strips {
  heard: boolean;
  meetTip: boolean;
  offer: boolean;
  coach: boolean;
  // People in the "Who's in the call" list when it shows, else null.
  roster: number | null;
  rosterOpen: boolean;
}

export function compactSize(notice: boolean, s: Strips): Size {
  let h = notice ? COMPACT_WITH_NOTICE : COMPACT_BASE;
  if (s.heard) h += 26;
  if (s.meetTip) h += 66;
  if (s.offer) h += 66;
  if (s.coach) h += 46;
  if (s.roster !== null) {
    h += 36;
    if (s.rosterOpen) h += 26 * Math.min(s.roster, 5) + (s.roster > 5 ? 20 : 0) + 8;
  }
  return { width: 600, height: h };
}

export interface LayoutState {
  pill: boolean;
  clarification: boolean;
  setup: boolean;
  whosWho: number | null;
  menu: boolean;
  notes: boolean;
  view: "compact" | "chat" | "clarification" | "recording" | "transcribing";
  answerErrorOnly: boolean;
  compact: Size;
}

// The size of the layout on show, first match wins.
export function layoutSize(l: LayoutState): Size {
  if (l.pill) return PILL_SIZE;
  if (l.view === "clarification") return CLARIFICATION_SIZE;
  if (l.setup) return SETUP_SIZE;
  if (l.whosWho !== null) return whosWhoSize(l.whosWho);
  if (l.menu) return MENU_SIZE;
  if (l.notes) return NOTES_SIZE;
  if (l.view === "recording" || l.view === "transcribing") return DICTATION_SIZE;
  if (l.view === "chat") return l.answerErrorOnly ? ANSWER_ERROR_SIZE : CHAT_SIZE;
  return l.compact;
}

export const dockLayout = (docked: boolean, expanded: boolean, endedShown: boolean) =>
  !docked ? "none" : expanded || endedShown ? "full" : "pill";

// What the docked bar tells the dashboard: its layout and the height it
// stands at (none when it is not docked).
export const dockReport = (layout: "none" | "full" | "pill", height: number) => ({ layout, height: layout === "none" ? 0 : height });

export type ModeIcon = "notes" | "cap" | "doc" | "chat" | "code" | "chip";
export interface ModeRow {
  id: string;
  name: string;
  blurb: string;
  group: "Main" | "More";
  icon: ModeIcon;
}
export const MODES: ModeRow[] = [
  { id: "meeting", name: "Meeting", blurb: "Notes, action items, questions you type", group: "Main", icon: "notes" },
  { id: "interview", name: "Interview", blurb: "Answers to the questions you're asked", group: "Main", icon: "cap" },
  { id: "general", name: "General", blurb: "Ask about anything on your screen", group: "More", icon: "doc" },
  { id: "behavioral", name: "Behavioral interview", blurb: "STAR-format answers about your experience", group: "More", icon: "chat" },
  { id: "coding", name: "Coding interview", blurb: "Approach, code and complexity", group: "More", icon: "code" },
  { id: "system_design", name: "System design", blurb: "Architecture, trade-offs and scale", group: "More", icon: "chip" },
];
export const modeRow = (id: string): ModeRow =>
  MODES.find((m) => m.id === (id === "sales" ? "meeting" : id)) ?? MODES[2];

// The ended call's length: seconds under a minute, else rounded minutes.
export const endedDuration = (secs: number) => (secs < 60 ? `${secs} s` : `${Math.round(secs / 60)} min`);

// The dictation timer: minutes and seconds, minutes not wrapped at 60.
export const dictationClock = (secs: number) =>
  `${String(Math.floor(secs / 60)).padStart(2, "0")}:${String(secs % 60).padStart(2, "0")}`;

// The start coach record kept in local storage.
export const COACH_KEY = "talvoruna.startCoach";
export interface CoachRecord {
  starts: number;
  off: boolean;
}
export const isCoachRecord = (v: unknown): v is CoachRecord => {
  if (!v || typeof v !== "object") return false;
  const r = v as Record<string, unknown>;
  return (r.starts === undefined || typeof r.starts === "number") && (r.off === undefined || typeof r.off === "boolean");
};
export const coachDue = (r: CoachRecord) => !r.off && (r.starts ?? 0) < 5;
