// The onboarding window: six steps on one screen, from what the product does
// to the four keys. It ends by telling the back-end `onboarding-complete`,
// which closes this window and shows the floating button.
import type { ComponentChildren } from "preact";
import { useEffect, useRef, useState } from "preact/hooks";
import {
  appLog,
  hasAuthTokenMarker,
  openPermissionSettings,
  beginSignInAddress,
  showDashboard,
  startRecording,
  stopAndTranscribe,
  takeAccessibilityFixPending,
} from "../../bridge/api";
import { useEvent } from "../../bridge/events";
import { failureText } from "../../bridge/failures";
import { emit, invoke, openUrl, startDragging } from "../../bridge/host";
import { keyLabels, loadPlatformInfo, osIsPc, PC_PLATFORM, type PlatformInfo } from "../../bridge/platform";
import { BigButton, FeatureRow, GlassPanel, Keycap, StepDots, TextLink, WallpaperRoot } from "../../ui/components";
import { Icons } from "../../ui/Icons";
import { markTextPainted } from "../../ui/paintMark";
import { Illustration } from "./Illustrations";
import {
  clampStep,
  MIC_FAILED_TEXT,
  MIC_POLL_MS,
  micStatusFor,
  NO_HELD_KEY_HINT,
  NO_HELD_KEY_LEAD,
  NOTHING_HEARD_TEXT,
  SIGN_IN_LINK_AFTER_MS,
  STEPS,
  tokenSaveFailureText,
  transcribeFailureText,
  type MicStatus,
  type Step,
  type TryState,
} from "./steps";
import "./welcome.css";

const SITE_HOST = (() => {
  try {
    return new URL(__TVR_SITE_BASE__).host;
  } catch {
    return "talvoruna.com";
  }
})();

// The microphone check as the mount and the poll use it: a failure is
// ignored (null), unlike the check on request.
const askMicrophone = () => invoke("check_microphone_permission").catch(() => null);

function Status({ children }: { children: ComponentChildren }) {
  return (
    <div class="ob-status">
      <Icons.Check colour="var(--tvr-green)" />
      {children}
    </div>
  );
}

function GoogleMark() {
  return (
    <svg width="18" height="18" viewBox="0 0 48 48" aria-hidden="true">
      <path fill="#ea4335" d="M24 9.5c3.5 0 6.6 1.2 9 3.5l6.7-6.7C35.6 2.5 30.2 0 24 0 14.6 0 6.6 5.4 2.7 13.3l7.8 6C12.4 13.6 17.7 9.5 24 9.5z" />
      <path fill="#4285f4" d="M46.5 24.5c0-1.6-.1-3.1-.4-4.5H24v9h12.7c-.6 3-2.3 5.5-4.8 7.2l7.6 5.9c4.4-4.1 7-10.1 7-17.6z" />
      <path fill="#fbbc05" d="M10.5 28.7A14.5 14.5 0 0 1 9.5 24c0-1.6.3-3.2.8-4.7l-7.8-6A24 24 0 0 0 0 24c0 3.9.9 7.5 2.6 10.7l7.9-6z" />
      <path fill="#34a853" d="M24 48c6.5 0 11.9-2.1 15.9-5.8l-7.6-5.9c-2.1 1.4-4.9 2.3-8.3 2.3-6.3 0-11.6-4.2-13.5-9.9l-7.9 6C6.5 42.6 14.6 48 24 48z" />
    </svg>
  );
}

// The sign-in address to open by hand, and a way to copy it.
function SignInLink({ address, browserFailed }: { address: string; browserFailed: boolean }) {
  const [copy, setCopy] = useState<"idle" | "done" | "failed">("idle");
  const copyLink = () =>
    navigator.clipboard.writeText(address).then(
      () => setCopy("done"),
      () => setCopy("failed"),
    );
  return (
    <div class="ob-card ob-link-out" role="status">
      <div>
        {browserFailed ? "Your browser didn't open." : "Browser didn't open?"} Open this address in a browser to finish:
      </div>
      <div class="ob-link-row">
        <code class="ob-link-address" title={address}>
          {address}
        </code>
        <button type="button" class="ob-copy" onClick={() => void copyLink()}>
          {copy === "done" ? "Copied" : copy === "failed" ? "Couldn't copy" : "Copy link"}
        </button>
      </div>
    </div>
  );
}

export function WelcomeFlow() {
  const [platform, setPlatform] = useState<PlatformInfo>(PC_PLATFORM);
  const [index, setIndex] = useState(0);
  const [direction, setDirection] = useState<"next" | "back">("next");
  const [micStatus, setMicStatus] = useState<MicStatus>("unknown");
  const [signedIn, setSignedIn] = useState(false);
  const [signInWaiting, setSignInWaiting] = useState(false);
  const [signInFailed, setSignInFailed] = useState(false);
  const [signInAddress, setSignInAddress] = useState<string | null>(null);
  const [browserFailed, setBrowserFailed] = useState(false);
  const [linkShown, setLinkShown] = useState(false);
  const [saveFailure, setSaveFailure] = useState<string | null>(null);
  const [tryState, setTryStateValue] = useState<TryState>("idle");
  const [tryWords, setTryWords] = useState("");
  const [tryError, setTryError] = useState("");
  // The key and pointer handlers read these between renders.
  const recordingStarted = useRef(false);
  const tryStateNow = useRef<TryState>("idle");
  const finished = useRef(false);
  const setTryState = (s: TryState) => {
    tryStateNow.current = s;
    setTryStateValue(s);
  };

  const step: Step = STEPS[index];
  const go = (to: number) => {
    const target = clampStep(to);
    setDirection(target < index ? "back" : "next");
    setIndex(target);
  };
  const next = () => go(index + 1);
  const back = () => go(index - 1);
  const jump = (name: Step) => go(STEPS.indexOf(name));

  useEffect(() => markTextPainted("onboarding"), []);
  useEffect(() => {
    let live = true;
    loadPlatformInfo().then((p) => live && setPlatform(p));
    askMicrophone().then((answer) => live && setMicStatus((s) => micStatusFor(answer, s)));
    takeAccessibilityFixPending().catch(() => {});
    hasAuthTokenMarker().then(
      (marker) => live && marker === true && setSignedIn(true),
      () => {},
    );
    return () => {
      live = false;
    };
  }, []);

  useEvent("auth-token-received", () => {
    setSignedIn(true);
    setSignInWaiting(false);
    setSignInFailed(false);
    setSaveFailure(null);
  });
  // The browser brought the sign-in back, but the token could not be kept.
  useEvent("transcription-error", (payload) => {
    const why = tokenSaveFailureText(payload);
    if (why === null) return;
    setSignInWaiting(false);
    setSaveFailure(why);
    jump("account");
  });
  // A browser that started but never brought the user back.
  useEffect(() => {
    if (!signInWaiting || signedIn || linkShown) return;
    const timer = setTimeout(() => setLinkShown(true), SIGN_IN_LINK_AFTER_MS);
    return () => clearTimeout(timer);
  }, [signInWaiting, signedIn, linkShown]);
  useEvent("sign-in-expired", () => {
    setSignInWaiting(false);
    setSignInFailed(true);
    jump("account");
  });

  // While the microphone is switched off on its step, ask again until the
  // user has turned it on. A check already under way may still land.
  const polling = step === "microphone" && micStatus === "denied";
  useEffect(() => {
    if (!polling) return;
    const check = () =>
      askMicrophone().then((answer) => {
        if (answer === 3) setMicStatus("granted");
      });
    check();
    const timer = setInterval(check, MIC_POLL_MS);
    return () => clearInterval(timer);
  }, [polling]);

  const checkOnRequest = () => {
    setMicStatus("asking");
    invoke("check_microphone_permission").then(
      (answer) => setMicStatus(answer === 3 ? "granted" : "denied"),
      () => setMicStatus("granted"),
    );
  };

  const beginSignIn = async () => {
    setSignInFailed(false);
    setSaveFailure(null);
    setBrowserFailed(false);
    setLinkShown(false);
    setSignInWaiting(true);
    let address: string;
    try {
      address = String(await beginSignInAddress());
    } catch {
      setSignInWaiting(false);
      return;
    }
    setSignInAddress(address);
    try {
      await openUrl(address);
    } catch (e) {
      // No browser (none installed, or none that starts here): the address
      // is shown at once, and the sign-in still waits for its way back.
      void appLog(`[onboarding] the browser could not be started: ${failureText(e)}`);
      setBrowserFailed(true);
      setLinkShown(true);
    }
  };

  const startTest = () => {
    if (recordingStarted.current || tryStateNow.current === "writing") return;
    recordingStarted.current = true;
    setTryError("");
    setTryState("listening");
    startRecording().catch((e) => {
      recordingStarted.current = false;
      setTryState("error");
      setTryError(MIC_FAILED_TEXT);
      void appLog(`[onboarding] try-it mic failed: ${failureText(e)}`);
    });
  };
  const stopTest = () => {
    if (!recordingStarted.current) return;
    recordingStarted.current = false;
    setTryState("writing");
    stopAndTranscribe().then(
      (text) => {
        const words = String(text ?? "").trim();
        setTryWords(words);
        if (words !== "") setTryState("done");
        else {
          setTryState("error");
          setTryError(NOTHING_HEARD_TEXT);
        }
      },
      (e) => {
        setTryState("error");
        setTryError(transcribeFailureText(e));
      },
    );
  };
  const onHoldKeyDown = (e: KeyboardEvent) => {
    if (e.key !== " " && e.code !== "Space") return;
    e.preventDefault();
    if (!e.repeat) startTest();
  };
  const onHoldKeyUp = (e: KeyboardEvent) => {
    if (e.key !== " " && e.code !== "Space") return;
    e.preventDefault();
    stopTest();
  };

  const finish = async (withDashboard: boolean) => {
    if (finished.current) return;
    finished.current = true;
    if (withDashboard) await showDashboard().catch(() => {});
    await emit("onboarding-complete").catch(() => {});
  };

  const keys = keyLabels(osIsPc(platform.os));
  const hotkey = platform.hotkeyLabel;
  // Where no held key reaches the program, the floating button is the way
  // to dictate, and no page claims a key.
  const keySeen = platform.holdKeySeen;
  const answerKey = `${keys.mod}${keys.enter}`;
  const modeKey = `${keys.mod}/`;

  let eyebrow: ComponentChildren;
  let body: ComponentChildren;
  let primary: ComponentChildren;
  let links: ComponentChildren;
  const backLink = <TextLink onClick={back}>Back</TextLink>;

  switch (step) {
    case "welcome":
      eyebrow = (
        <span class="ob-lockup">
          <img src="/logo-icon.png" alt="" width={34} height={34} />
          <span>Talvoruna</span>
        </span>
      );
      body = (
        <>
          <h1 class="ob-h1 ob-h1-hero">
            Talk.
            <br />
            It types.
          </h1>
          <p class="ob-lead">Turn your voice into text in any app on your computer. And get help on your calls when you need it.</p>
          <ul class="ob-checks">
            {["Works in every app, wherever you type", "Set up in about two minutes", "Your recordings are private to you"].map((t) => (
              <li key={t}>
                <Icons.Check />
                {t}
              </li>
            ))}
          </ul>
        </>
      );
      primary = <BigButton onClick={next}>Get started</BigButton>;
      links = signedIn ? null : (
        <span>
          Already have an account?{" "}
          <TextLink
            onClick={() => {
              void beginSignIn();
              next();
            }}
          >
            Log in
          </TextLink>
        </span>
      );
      break;
    case "microphone":
      eyebrow = "PERMISSION 1 OF 1";
      body = (
        <>
          <h1 class="ob-h1">Let Talvoruna hear you</h1>
          <p class="ob-lead">
            There's nothing to allow: the microphone works unless it's muted in your system's sound settings. We check it for you.
            {micStatus !== "denied" && " Here's why we need it:"}
          </p>
          {micStatus !== "denied" && (
            <div class="ob-reasons">
              <FeatureRow icon={<Icons.Mic colour="#b5410f" size={16} />} title="To turn your voice into text.">
                No microphone, no dictation.
              </FeatureRow>
              <FeatureRow icon={<Icons.Clock />} title="Only when you ask.">
                {keySeen
                  ? `While you hold ${hotkey}, or after you start an Interview or a Meeting.`
                  : "While you hold the Talvoruna button, or after you start an Interview or a Meeting."}
              </FeatureRow>
              <FeatureRow icon={<Icons.Lock />} title="Your recordings are yours.">
                Dictation audio is never kept. Call audio is saved privately to your account, so it plays on any computer. You can
                turn that off in Settings.
              </FeatureRow>
            </div>
          )}
          {micStatus === "granted" && <Status>Microphone allowed</Status>}
          {micStatus === "denied" && (
            <div class="ob-card ob-mic-off">
              <div class="ob-mic-off-title">The microphone is muted in your system's sound settings.</div>
              <div>1. Click the button below. Your system's sound settings open.</div>
              <div>
                2. Under <b>Input</b>, choose your microphone.
              </div>
              <div>
                3. Unmute it and turn its <b>volume</b> up.
              </div>
              <div>4. Come back here. We'll notice by ourselves.</div>
            </div>
          )}
        </>
      );
      primary =
        micStatus === "granted" ? (
          <BigButton onClick={next}>Continue</BigButton>
        ) : micStatus === "denied" ? (
          <BigButton onClick={() => void openPermissionSettings("microphone").catch(() => {})}>Open Sound Settings</BigButton>
        ) : (
          <BigButton onClick={checkOnRequest} disabled={micStatus === "asking"}>
            {micStatus === "asking" ? "Checking…" : "Check the microphone"}
          </BigButton>
        );
      links = backLink;
      break;
    case "account":
      eyebrow = "YOUR ACCOUNT";
      body = signedIn ? (
        <>
          <h1 class="ob-h1">You're signed in</h1>
          <p class="ob-lead">Your account is connected to this computer.</p>
          <Status>Signed in</Status>
        </>
      ) : (
        <>
          <h1 class="ob-h1">Create your free account</h1>
          <p class="ob-lead">Your account keeps your words and your calls together, on every computer you use.</p>
          <div class="ob-signin">
            <BigButton variant="quiet" onClick={() => void beginSignIn()}>
              <GoogleMark />
              Continue with Google
            </BigButton>
            <BigButton variant="dark" onClick={() => void beginSignIn()}>
              Sign up with email
            </BigButton>
          </div>
          {saveFailure !== null && (
            <p class="ob-error" role="alert">
              {saveFailure}
            </p>
          )}
          {signInFailed && (
            <p class="ob-error" role="alert">
              That sign-in didn't reach Talvoruna. Click Continue with Google or Sign up with email again. It only takes a moment.
            </p>
          )}
          {signInWaiting && linkShown && signInAddress !== null ? (
            <SignInLink address={signInAddress} browserFailed={browserFailed} />
          ) : (
            <p class="ob-muted">
              {signInWaiting
                ? "Finish in your browser. We'll bring you back here automatically."
                : `This opens ${SITE_HOST} in your browser to finish.`}
            </p>
          )}
        </>
      );
      primary = signedIn ? (
        <BigButton onClick={next}>Continue</BigButton>
      ) : (
        <BigButton disabled>Waiting for sign-in…</BigButton>
      );
      links = signedIn ? (
        backLink
      ) : (
        <span>
          Have an account? <TextLink onClick={() => void beginSignIn()}>Log in</TextLink>
        </span>
      );
      break;
    case "try": {
      const hint =
        tryState === "listening" ? (
          "Listening… let go when you're done."
        ) : tryState === "writing" ? (
          "Writing…"
        ) : (
          keySeen ? (
            <>
              Press and hold, speak, let go. In other apps you'll hold <Keycap size={12}>{hotkey}</Keycap> instead.
            </>
          ) : (
            NO_HELD_KEY_HINT
          )
        );
      eyebrow = "TRY IT";
      body = (
        <>
          <h1 class="ob-h1">Hold the button and read this out loud</h1>
          <div class="ob-card ob-read">“Hey team, I'll send the notes after lunch. Let me know if anything's missing.”</div>
          <div class="ob-hold-row">
            <button
              type="button"
              class={`ob-hold ob-hold-${tryState}${tryState === "listening" ? " tvr-pulse-red" : ""}`}
              aria-label="Hold to talk"
              onPointerDown={startTest}
              onPointerUp={stopTest}
              onPointerLeave={stopTest}
              onKeyDown={onHoldKeyDown}
              onKeyUp={onHoldKeyUp}
            >
              <Icons.Mic size={26} />
            </button>
            <span class="ob-hold-hint">{hint}</span>
          </div>
          <div class="ob-card ob-result" aria-live="polite">
            {tryWords !== "" ? (
              <span key={tryWords} class="ob-words">
                {tryWords}
              </span>
            ) : (
              <span class="ob-muted">Your words appear here.</span>
            )}
          </div>
          {tryState === "done" && (
            <div class="ob-done">
              <Status>That's it. It works in every app.</Status>
            </div>
          )}
          {tryState === "error" && <p class="ob-error ob-break">{tryError}</p>}
        </>
      );
      primary = <BigButton onClick={next}>Continue</BigButton>;
      links = (
        <>
          {backLink}
          {tryState !== "done" && <TextLink onClick={next}>Skip</TextLink>}
        </>
      );
      break;
    }
    case "agent":
      eyebrow = "COPILOT";
      body = (
        <>
          <h1 class="ob-h1">Help on your calls, on your screen</h1>
          <p class="ob-lead">Suggested answers on your screen during calls. Press {answerKey} for one.</p>
          <div class="ob-pair">
            <div class="ob-card">
              <b>Interview</b>
              <span>Answers from your CV and the role</span>
            </div>
            <div class="ob-card">
              <b>Meeting</b>
              <span>Notes and action items</span>
            </div>
          </div>
          <p class="ob-note">
            <b>It records a call only when you start one.</b> Nothing to turn on in your system: it hears your computer's sound, and sees your
            screen only when you ask.
          </p>
        </>
      );
      primary = <BigButton onClick={next}>Continue</BigButton>;
      links = (
        <>
          {backLink}
          <TextLink onClick={() => jump("ready")}>Skip, I'll just dictate for now</TextLink>
        </>
      );
      break;
    case "ready":
      eyebrow = <span class="ob-eyebrow-green">ALL SET</span>;
      body = (
        <>
          <h1 class="ob-h1 ob-h1-ready">You're ready</h1>
          <p class="ob-lead">{keySeen ? "Four keys are all you need. Click the Talvoruna icon in the tray any time." : NO_HELD_KEY_LEAD}</p>
          <div class="ob-keys">
            {[
              [keySeen ? hotkey : "Talvoruna button", "Hold to talk, let go to type"],
              [modeKey, "Switch Voice to Text ↔ Vivodor"],
              [answerKey, "Get an answer on a call"],
              ["Ctrl+Alt+D", "Open the dashboard"],
            ].map(([key, text]) => (
              <div key={key} class="ob-card ob-key">
                <Keycap>{key}</Keycap>
                <span>{text}</span>
              </div>
            ))}
          </div>
        </>
      );
      primary = <BigButton onClick={() => void finish(false)}>Start using Talvoruna</BigButton>;
      links = <TextLink onClick={() => void finish(true)}>Open the dashboard</TextLink>;
      break;
  }

  return (
    <WallpaperRoot class="ob" style={{ width: "100vw", height: "100vh" }}>
      <div class="ob-drag" onPointerDown={() => void startDragging().catch(() => {})} />
      <div class="ob-window">
        <GlassPanel class="ob-frame">
          <div key={`media-${step}`} class="ob-media" data-step={step}>
            <Illustration step={step} hotkeyLabel={keySeen ? hotkey : "Hold the button"} />
          </div>
          <div key={`content-${step}`} class={`ob-content ob-slide-${direction}`} data-step={step}>
            <div class="ob-eyebrow">{eyebrow}</div>
            <div class="ob-body">
              <div class="ob-body-inner">{body}</div>
            </div>
            <div class="ob-footer">
              {primary}
              <div class="ob-footer-row">
                <div class="ob-links">{links}</div>
                <StepDots current={index} total={STEPS.length} />
              </div>
            </div>
          </div>
        </GlassPanel>
      </div>
    </WallpaperRoot>
  );
}
