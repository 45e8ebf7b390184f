// The guided tour's five steps and the rules that move it on.
export type TourTarget = "voice" | "agent" | null;
export type StepId = "talk" | "agent" | "invisible" | "start" | "dashboard";

export interface TourStep {
  id: StepId;
  target: TourTarget;
  title: string;
  body: string;
  tryIt: string | null;
}

export interface TourLabels {
  // The dictation key without its verb ("Ctrl+Super", or a shortcut's label).
  key: string;
  // The mode switch ("Super+/").
  switchKey: string;
  // The dashboard shortcut ("Ctrl+Alt+D").
  dashboardKey: string;
  tray: string;
  computer: string;
  // False where this desktop lets no app see the held key: the talk step
  // then names the floating button (see PlatformInfo.holdKeySeen).
  keySeen?: boolean;
}

export function tourSteps(l: TourLabels): TourStep[] {
  const held = l.keySeen === false ? "the Talvoruna button" : l.key;
  return [
    {
      id: "talk",
      target: "voice",
      title: `Hold ${held} and talk`,
      body: "Say something, then let go. Your words appear wherever you're typing: email, Slack, docs, anywhere.",
      tryIt: `Try it now: click into any text box, hold ${held}, and speak.`,
    },
    {
      id: "agent",
      target: "agent",
      title: "Help on your calls",
      body: `Click the small button (or press ${l.switchKey}) for Vivodor. It listens to your call, meeting or interview and puts answers on your screen.`,
      tryIt: "Try it: click the small button.",
    },
    {
      id: "invisible",
      target: null,
      title: "Seen when you share your screen",
      body: "Linux can't hide a window from screen sharing, so anyone watching your whole screen, or a recording of it, sees the bar and your answers. Share one window or a browser tab instead.",
      tryIt: null,
    },
    {
      id: "start",
      target: null,
      title: "Pick a call, then start",
      body: "In the bar, choose Interview or Meeting, then click the Talvoruna button to start. It only records when you start a call.",
      tryIt: null,
    },
    {
      id: "dashboard",
      target: "voice",
      title: "Everything you said, saved",
      body: `Your history, Journal and call notes are in the dashboard. Open it from the Talvoruna icon in the ${l.tray}, or press ${l.dashboardKey}. You're all set on this ${l.computer}.`,
      tryIt: null,
    },
  ];
}

export const NICE_MS = 1400;
export const CARD_PAD = 12;

// The start phrase of the key phrases without its leading verb.
export const keyWithoutVerb = (startPhrase: string) => startPhrase.replace(/^\S+\s+/, "");

export type TourNote = "transcribed" | "agent mode";
// Whether a note finishes the step that shows.
export const noteFinishes = (step: StepId, note: TourNote) =>
  (step === "talk" && note === "transcribed") || (step === "agent" && note === "agent mode");

// The height asked of the back-end for a card measured at `measured` px.
export const askedHeight = (measured: number) => Math.ceil(measured) + 4;
// The side the card stands on, from the back-end's answer.
export const sideOf = (answer: unknown): "left" | "right" => (answer === "right" ? "right" : "left");
