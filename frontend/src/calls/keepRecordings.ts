// "Keep recordings": call recordings older than the chosen number of days
// are deleted from this computer, when the dashboard or the floating button
// starts and once a day after. Only finished recordings go ("ready" or
// "failed"); one whose transcript still has to be made from its audio, or
// whose audio is not yet in the account while call audio is copied there,
// is kept, so no call is lost for good. The account's copy always stays.
import { appLog, deleteRecording, getSettings, listRecordings } from "../bridge/api";
import { failureText } from "../bridge/failures";
import { keepRecordingsDays } from "../bridge/storage";

export const PRUNE_EVERY_MS = 86_400_000;
const DAY_MS = 86_400_000;

export interface PrunableRow {
  id: string;
  started_at_ms: number;
  status: string;
  needs_recovery?: string | null;
  transcript_file?: string | null;
  cloud?: string | null;
}

export function recordingsToPrune<T extends PrunableRow>(rows: readonly T[], days: number, cloudAudio: boolean, now: number): T[] {
  if (!(days > 0)) return [];
  const before = now - days * DAY_MS;
  return rows.filter((r) => {
    if (r.status !== "ready" && r.status !== "failed") return false;
    // A start that does not read as a time is no proof of age.
    if (!(typeof r.started_at_ms === "number" && r.started_at_ms > 0) || r.started_at_ms >= before) return false;
    if (r.needs_recovery && !r.transcript_file) return false;
    if (cloudAudio && r.cloud !== "saved") return false;
    return true;
  });
}

// One round: the ids deleted. Failures are logged and the rest go on.
export async function pruneOldRecordings(now = Date.now()): Promise<string[]> {
  const days = keepRecordingsDays();
  if (days <= 0) return [];
  const [settings, rows] = await Promise.all([getSettings(), listRecordings<PrunableRow>()]);
  const due = recordingsToPrune(Array.isArray(rows) ? rows : [], days, settings.cloud_audio !== false, now);
  const deleted: string[] = [];
  for (const row of due) {
    try {
      await deleteRecording(row.id, true);
      deleted.push(row.id);
      await appLog(`[recordings] deleted ${row.id} from this computer: older than ${days} days`);
    } catch (e) {
      await appLog(`[recordings] couldn't delete old recording ${row.id}: ${failureText(e)}`);
    }
  }
  return deleted;
}

// At once and then daily, until the returned stop is called.
export function startRecordingPruning(): () => void {
  const round = () => {
    pruneOldRecordings().catch((e) => void appLog(`[recordings] couldn't look for old recordings: ${failureText(e)}`));
  };
  round();
  const timer = setInterval(round, PRUNE_EVERY_MS);
  return () => clearInterval(timer);
}
