// The popover's update check. The time of the last check and its result live
// for the whole life of the page, outside any view: a show of the panel
// within the interval shows the cached result instead of asking again.
import { checkForUpdate, reportUpdateFailure, type AvailableUpdate } from "../../bridge/api";

export const POPOVER_UPDATE_INTERVAL_MS = 600_000;

export interface KnownUpdate {
  update: AvailableUpdate;
  mandatory: boolean;
}

let lastCheckAt: number | null = null;
let cached: KnownUpdate | null = null;

// Resolves to what the panel shows: the update or null. A failed check is
// reported and resolves to `undefined`: keep what is shown.
export async function popoverUpdateCheck(forced: boolean): Promise<KnownUpdate | null | undefined> {
  const now = Date.now();
  if (!forced && lastCheckAt !== null && now - lastCheckAt < POPOVER_UPDATE_INTERVAL_MS) return cached;
  lastCheckAt = now;
  try {
    const found = await checkForUpdate();
    cached = found ? { update: found, mandatory: found.mandatory } : null;
    return cached;
  } catch (e) {
    await reportUpdateFailure("check", e);
    return undefined;
  }
}

export const cachedPopoverUpdate = () => cached;

export function resetPopoverUpdateForTests() {
  lastCheckAt = null;
  cached = null;
}
