// The recording of a saved call: a play button, a waveform with an
// invisible range over it, and the position. It plays the local file
// through the host's local-file address, or the account's copy.
import { useEffect, useRef, useState } from "preact/hooks";
import { failureText } from "../../../bridge/failures";
import { convertFileSrc } from "../../../bridge/host";
import { playClock } from "../../../calls/format";
import { waveformHeights } from "../../../calls/transcript";

export const WAVE_BARS = 56;
export const LOCAL_FILE_ERROR =
  "This recording's audio file couldn't be opened. It may have been moved or deleted in Files.";
export const CLOUD_FILE_ERROR = "The audio couldn't be loaded from your account. Check your connection and try again.";

export interface PlayerHandle {
  seek: (ms: number) => void;
}

export interface PlayerProps {
  id: string;
  path: string | null;
  url: string | null;
  lengthSecs: number;
  onTime: (secs: number) => void;
  // Asked when the account's copy fails to load: true when a new link is coming.
  retryLink: () => boolean;
  // Filled with the player's seek while it is shown.
  handle: { current: PlayerHandle | null };
}

export function Player({ id, path, url, lengthSecs, onTime, retryLink, handle }: PlayerProps) {
  const audio = useRef<HTMLAudioElement>(null);
  const [playing, setPlaying] = useState(false);
  const [position, setPosition] = useState(0);
  const [duration, setDuration] = useState(lengthSecs);
  const [error, setError] = useState<string | null>(null);
  const source = path ? convertFileSrc(path) : (url ?? "");
  const heights = useRef(waveformHeights(id, WAVE_BARS)).current;

  const play = () => {
    const a = audio.current;
    if (!a) return;
    try {
      const p = a.play();
      if (p && typeof p.then === "function") p.catch((e: unknown) => setError(`Couldn't play it: ${failureText(e)}`));
    } catch (e) {
      setError(`Couldn't play it: ${failureText(e)}`);
    }
  };
  const moveTo = (secs: number) => {
    const a = audio.current;
    if (a) a.currentTime = secs;
    setPosition(secs);
  };
  handle.current = {
    seek: (ms: number) => {
      moveTo(ms / 1000);
      play();
    },
  };
  useEffect(() => {
    const a = audio.current;
    return () => {
      a?.pause();
      handle.current = null;
    };
  }, []);

  const onError = () => {
    if (!path && retryLink()) return;
    setError(path ? LOCAL_FILE_ERROR : CLOUD_FILE_ERROR);
    setPlaying(false);
  };
  const lit = duration > 0 ? position / duration : 0;
  const rounded = Math.round(duration);
  return (
    <div class="dv2-player-wrap">
      <div class="dv2-player">
        <audio
          ref={audio}
          src={source}
          preload="metadata"
          onPlay={() => setPlaying(true)}
          onPause={() => setPlaying(false)}
          onEnded={() => setPlaying(false)}
          onTimeUpdate={(e) => {
            const t = (e.currentTarget as HTMLAudioElement).currentTime;
            setPosition(t);
            onTime(t);
          }}
          onLoadedMetadata={(e) => {
            const d = (e.currentTarget as HTMLAudioElement).duration;
            if (Number.isFinite(d) && d > 0) setDuration(d);
          }}
          onDurationChange={(e) => {
            const d = (e.currentTarget as HTMLAudioElement).duration;
            if (Number.isFinite(d) && d > 0) setDuration(d);
          }}
          onError={onError}
        />
        <button
          type="button"
          class="dv2-play"
          aria-label={playing ? "Pause recording" : "Play recording"}
          disabled={error !== null}
          onClick={() => (playing ? audio.current?.pause() : play())}
        >
          {playing ? (
            <svg width="14" height="14" viewBox="0 0 24 24" aria-hidden="true" fill="currentColor">
              <rect x="5" y="4" width="5" height="16" rx="1.5" />
              <rect x="14" y="4" width="5" height="16" rx="1.5" />
            </svg>
          ) : (
            <svg width="14" height="14" viewBox="0 0 24 24" aria-hidden="true" fill="currentColor">
              <path d="M7 4.5v15a1 1 0 0 0 1.5.86l12-7.5a1 1 0 0 0 0-1.72l-12-7.5A1 1 0 0 0 7 4.5Z" />
            </svg>
          )}
        </button>
        <div class="dv2-wave">
          <div class="dv2-wave-bars" aria-hidden="true">
            {heights.map((h, i) => (
              <span key={i} class={i / WAVE_BARS < lit ? "on" : undefined} style={{ height: `${h}px` }} />
            ))}
          </div>
          <input
            type="range"
            class="dv2-wave-range"
            aria-label="Position in the recording"
            min={0}
            max={Math.max(1, rounded)}
            step={1}
            value={Math.round(position)}
            aria-valuetext={`${playClock(position * 1000)} of ${playClock(duration * 1000)}`}
            onInput={(e) => moveTo(Number((e.currentTarget as HTMLInputElement).value))}
          />
        </div>
        <span class="dv2-player-time">
          {playClock(position * 1000)} / {playClock(duration * 1000)}
        </span>
      </div>
      {error && (
        <div class="dv2-player-error" role="alert">
          {error}
        </div>
      )}
    </div>
  );
}
