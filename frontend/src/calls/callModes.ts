// Call modes fall into two families: the interview family and the meeting
// family (everything else, also no mode at all).
export const INTERVIEW_MODES = ["interview", "behavioral", "coding", "system_design"] as const;
export const CALL_MODES = [...INTERVIEW_MODES, "sales", "meeting"] as const;

export type CallFamily = "interview" | "meeting";

export const callFamily = (mode: string | null | undefined): CallFamily =>
  (INTERVIEW_MODES as readonly string[]).includes(mode ?? "") ? "interview" : "meeting";

export const familyLabel = (mode: string | null | undefined) =>
  callFamily(mode) === "interview" ? "Interview" : "Meeting";
