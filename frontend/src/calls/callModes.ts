// Call modes fall into two families: the interview family and the meeting
// family (everything else, also no mode at all). The modes themselves are the
// back-end's (../generated/commands.ts); "sales" is the meeting's older name.
import { CALL_MODES as MODES, INTERVIEW_MODES as INTERVIEWS, OLDER_MEETING_MODE } from "../generated/commands";

export const INTERVIEW_MODES: readonly string[] = INTERVIEWS;
export const CALL_MODES: readonly string[] = [...MODES, OLDER_MEETING_MODE];

// Today's name of a mode: "sales" is "meeting".
export const currentModeName = (mode: string | null | undefined) => (mode === OLDER_MEETING_MODE ? "meeting" : (mode ?? ""));

// One of the modes by today's name ("sales" is not one).
export const isCurrentCallMode = (mode: unknown): mode is string =>
  typeof mode === "string" && (MODES as readonly string[]).includes(mode);

export type CallFamily = "interview" | "meeting";

export const callFamily = (mode: string | null | undefined): CallFamily =>
  INTERVIEW_MODES.includes(mode ?? "") ? "interview" : "meeting";

export const familyLabel = (mode: string | null | undefined) =>
  callFamily(mode) === "interview" ? "Interview" : "Meeting";
