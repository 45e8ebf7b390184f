// The guided tour's card, shown in its own small window beside the
// floating button: five steps, two of which move on by themselves once the
// user did what they ask, and the part of the button each step points at.
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from "preact/hooks";
import { closeTour, placeTour, showDashboard } from "../../bridge/api";
import { useEvent } from "../../bridge/events";
import { emitTo } from "../../bridge/host";
import { deviceWord, isPc, keyLabels, loadPlatformInfo } from "../../bridge/platform";
import { useKeyPhrases } from "../../bridge/sharedState";
import { StepDots } from "../../ui/components";
import { Icons } from "../../ui/Icons";
import { askedHeight, CARD_PAD, keyWithoutVerb, NICE_MS, noteFinishes, sideOf, tourSteps, type TourNote } from "./tourSteps";
import "./tour.css";

// The back-end measures the arrow's place from the window's top; the arrow
// is placed inside the card's border, which sits 2 px below that top.
const ROOT_TOP = 2;
const CARD_BORDER = 1;

export function TourCard() {
  const phrases = useKeyPhrases();
  const keys = keyLabels();
  const pc = isPc();
  const [keySeen, setKeySeen] = useState(true);
  useEffect(() => {
    let live = true;
    void loadPlatformInfo().then((info) => live && setKeySeen(info.holdKeySeen !== false));
    return () => {
      live = false;
    };
  }, []);
  const steps = useMemo(
    () =>
      tourSteps({
        key: keyWithoutVerb(phrases.start),
        switchKey: `${keys.mod}/`,
        dashboardKey: `${keys.ctrlAlt}D`,
        tray: pc ? "tray" : "menu bar",
        computer: deviceWord(pc),
        keySeen,
      }),
    [phrases.start, keys.mod, keys.ctrlAlt, pc, keySeen],
  );
  const [index, setIndex] = useState(0);
  const [nice, setNice] = useState(false);
  const [side, setSide] = useState<"left" | "right">("left");
  const [arrow, setArrow] = useState(60);
  const card = useRef<HTMLDivElement>(null);
  const pending = useRef<ReturnType<typeof setTimeout> | null>(null);
  const at = useRef(0);
  at.current = index;
  const step = steps[index];
  const last = index === steps.length - 1;

  const cancelPending = () => {
    if (pending.current) clearTimeout(pending.current);
    pending.current = null;
  };
  useEffect(() => {
    document.documentElement.style.background = "transparent";
    document.body.style.background = "transparent";
    return cancelPending;
  }, []);

  // The floating button glows around the part the step points at.
  useEffect(() => {
    emitTo("float", "tour-step", step.target).catch(() => {});
  }, [step.target]);

  // The window takes the card's height and answers where the button is.
  const asked = useRef(0);
  const place = () => {
    const el = card.current;
    if (!el) return;
    asked.current = askedHeight(el.getBoundingClientRect().height);
    placeTour(asked.current).then(
      (answer) => {
        if (!Array.isArray(answer)) return;
        setSide(sideOf(answer[0]));
        if (typeof answer[1] === "number" && Number.isFinite(answer[1])) setArrow(answer[1]);
      },
      () => {},
    );
  };
  useLayoutEffect(place, [index, nice, steps]);
  // The card also grows when its font arrives after the first placement;
  // a window left at the older height would cut off the card's foot.
  useEffect(() => {
    const el = card.current;
    if (!el || typeof ResizeObserver === "undefined") return;
    const watch = new ResizeObserver(() => {
      if (askedHeight(el.getBoundingClientRect().height) !== asked.current) place();
    });
    watch.observe(el);
    return () => watch.disconnect();
  }, []);

  const note = (what: TourNote) => {
    const matched = at.current;
    if (!noteFinishes(steps[matched].id, what)) return;
    setNice(true);
    cancelPending();
    pending.current = setTimeout(() => {
      pending.current = null;
      if (at.current !== matched) return;
      setNice(false);
      setIndex(matched + 1);
    }, NICE_MS);
  };
  useEvent("transcription-result", () => note("transcribed"));
  useEvent("mode-changed", (mode) => {
    if (mode === "ai_paste") note("agent mode");
  });
  useEvent("tour-restart", () => {
    // A confirmation still waiting belongs to the tour that was restarted.
    cancelPending();
    setNice(false);
    setIndex(0);
  });

  const close = (finished: boolean) => {
    cancelPending();
    closeTour(finished).catch(() => {});
  };
  const next = () => {
    setNice(false);
    if (last) close(true);
    else setIndex(index + 1);
  };
  const openDashboard = async () => {
    await showDashboard().catch(() => {});
    close(true);
  };

  const towards = side === "right" ? "left" : "right";
  return (
    <div class="tvr-root tour-root" style={{ [side === "right" ? "paddingLeft" : "paddingRight"]: `${CARD_PAD}px` }}>
      <div class={`tour-card arrow-${towards}`} ref={card} role="dialog" aria-labelledby="tour-title">
        <span class="tour-arrow" aria-hidden="true" style={{ top: `${arrow - 8 - ROOT_TOP - CARD_BORDER}px` }} />
        <div class="tour-head">
          <StepDots current={index} total={steps.length} />
          <button type="button" class="tour-x" aria-label="Close the tour" onClick={() => close(false)}>
            <svg width="14" height="14" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2.4" stroke-linecap="round" aria-hidden="true">
              <path d="M6 6l12 12M18 6L6 18" />
            </svg>
          </button>
        </div>
        <h2 class="tour-title" id="tour-title" key={`t${index}`}>
          {step.title}
        </h2>
        <p class="tour-body" key={`b${index}`}>
          {step.body}
        </p>
        {nice ? (
          <div class="tour-try nice" role="status">
            <span class="tour-check">
              <Icons.Check colour="#fff" />
            </span>
            Nice, that's it.
          </div>
        ) : (
          step.tryIt && (
            <div class="tour-try">
              <span class="tour-dot" aria-hidden="true" />
              {step.tryIt}
            </div>
          )
        )}
        <div class="tour-foot">
          {last ? (
            <button type="button" class="tvr-link" onClick={() => void openDashboard()}>
              Open the dashboard
            </button>
          ) : (
            <button type="button" class="tvr-link" onClick={() => close(false)}>
              Skip tour
            </button>
          )}
          <button type="button" class="btn btn-primary tour-next" onClick={next}>
            {last ? "Done" : "Next"}
          </button>
        </div>
      </div>
    </div>
  );
}
