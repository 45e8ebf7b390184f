// Small pieces of view state that several views embed.
import { useEffect, useState } from "preact/hooks";
import { getSettings } from "./api";
import { useEvent } from "./events";
import { keyPhrases, loadPlatformInfo, type KeyPhrases } from "./platform";

// Ghost mode: off until the settings say otherwise, then follows the event.
export function useGhostMode(): boolean {
  const [on, setOn] = useState(false);
  useEffect(() => {
    let live = true;
    getSettings().then(
      (s) => live && setOn(Boolean(s.ghost_mode)),
      () => {},
    );
    return () => {
      live = false;
    };
  }, []);
  useEvent("ghost-mode-changed", (p) => setOn(p === true));
  return on;
}

// What to do with the dictation key, from the `hotkey` setting.
export function useKeyPhrases(): KeyPhrases {
  const [hotkey, setHotkey] = useState("Fn");
  const [, setPlatformKnown] = useState(false);
  useEffect(() => {
    let live = true;
    loadPlatformInfo().then(() => live && setPlatformKnown(true));
    getSettings().then(
      (s) => live && setHotkey(typeof s.hotkey === "string" && s.hotkey.trim() !== "" ? s.hotkey : "Fn"),
      () => {},
    );
    return () => {
      live = false;
    };
  }, []);
  return keyPhrases(hotkey);
}
