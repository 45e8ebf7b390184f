// The left half of the onboarding frame: one scene per step. The scenes take
// no input and call nothing; the dictation demo shows the hotkey label.
// The media files are our own drawings (see frontend/media/), portrait
// 540 x 720, the videos silent loops.
import { Callout, LoopingVideo } from "../../ui/components";
import { Icons } from "../../ui/Icons";
import type { Step } from "./steps";

const media = (name: string) => `/media/${name}`;
export const SCENE_MEDIA = {
  welcome: { video: media("welcome.mp4"), poster: media("welcome-poster.jpg") },
  microphone: { video: media("microphone.mp4"), poster: media("microphone-poster.jpg") },
  account: { still: media("account.jpg") },
  agent: { video: media("agent.mp4"), poster: media("agent-poster.jpg") },
  ready: { still: media("ready.jpg") },
} as const;

const TYPED = "Hey team, I'll send the notes after lunch. Let me know if anything's missing.";

function Still({ src, alt }: { src: string; alt: string }) {
  return <img class="ob-still" src={src} alt={alt} />;
}

function Switch() {
  return (
    <span class="ob-switch" aria-hidden="true">
      <span class="ob-switch-knob" />
    </span>
  );
}

function WelcomeScene() {
  const m = SCENE_MEDIA.welcome;
  return (
    <>
      <LoopingVideo src={m.video} poster={m.poster} label="A woman at her desk talking to her laptop" />
      <div class="ob-bubble">Hey Sam, can we push the review to Thursday? I want to finish the onboarding first.</div>
    </>
  );
}

function MicrophoneScene() {
  const m = SCENE_MEDIA.microphone;
  return (
    <>
      <LoopingVideo src={m.video} poster={m.poster} label="A woman at a café speaking to her laptop" />
      <div class="ob-prompt" aria-hidden="true">
        <div class="ob-prompt-path">Sound › Input</div>
        <div class="ob-prompt-row">
          <span>Microphone unmuted</span>
          <Switch />
        </div>
        <div class="ob-prompt-rule" />
        <div class="ob-prompt-row">
          <span>Input volume up</span>
          <Switch />
        </div>
      </div>
      <Callout direction="up" style={{ position: "absolute", right: "44px", top: "89%" }}>
        Both on
      </Callout>
    </>
  );
}

function AgentScene() {
  const m = SCENE_MEDIA.agent;
  return (
    <>
      <LoopingVideo src={m.video} poster={m.poster} label="A woman on a call reading a suggested answer from a see-through panel" />
      <div class="ob-ag-panel" aria-hidden="true">
        <div class="ob-ag-head">
          <span class="ob-ag-live">
            <span class="ob-ag-dot" />
            Interview · 12:08
          </span>
          <span class="ob-ag-chip tvr-ring">Answer Super+Enter</span>
        </div>
        <div class="ob-ag-asked">They asked: “Tell me about a project you're proud of.”</div>
        <div class="ob-ag-rule" />
        <div class="ob-ag-line ob-ag-line-1">• Lead with the payments retry system.</div>
        <div class="ob-ag-line ob-ag-line-2">• Failed charges dropped by a third.</div>
        <div class="ob-ag-line ob-ag-line-3">• Close with what you'd do differently.</div>
      </div>
    </>
  );
}

function ReadyScene() {
  return (
    <>
      <Still src={SCENE_MEDIA.ready.still} alt="A woman with headphones smiling at her laptop" />
      <div class="ob-taskbar">
        <span class="ob-tray-tile tvr-ring">
          <img src="/logo-icon.png" alt="Talvoruna" width={18} height={18} />
        </span>
      </div>
      <Callout direction="down" style={{ position: "absolute", right: "18px", bottom: "54px" }}>
        Find Talvoruna in the tray
      </Callout>
    </>
  );
}

// The dictation demo is drawn, not filmed: one 8 s cycle of the button's
// faces, the preview strip and the words typed into an e-mail.
function DictationDemo({ hotkeyLabel }: { hotkeyLabel: string }) {
  return (
    <div
      class="ob-demo"
      role="img"
      aria-label="Hold the shortcut: the Talvoruna button turns red and listens, then amber while it writes, then green, and the words appear in the email"
    >
      <div class="ob-demo-mail" aria-hidden="true">
        <div class="ob-demo-bar">
          <span class="ob-demo-dots">
            <span style={{ background: "#e36a5d" }} />
            <span style={{ background: "#e9b949" }} />
            <span style={{ background: "#6bbe5c" }} />
          </span>
          New message
        </div>
        <div class="ob-demo-to">To: team@example.com</div>
        <div class="ob-demo-body">
          <span class="ob-demo-caret" />
          <span class="ob-demo-typed">{TYPED}</span>
        </div>
      </div>
      <div class="ob-demo-strip" aria-hidden="true">
        <span class="ob-demo-listening">Listening…</span>
        <span class="ob-demo-words">Hey team, I'll send the notes after lunch…</span>
      </div>
      <div class="ob-demo-button" aria-hidden="true">
        <span class="ob-demo-face ob-face-ready">
          <Icons.Mic />
        </span>
        <span class="ob-demo-face ob-face-listening">
          <span class="ob-face-pulse tvr-pulse-red" />
          <Icons.Mic />
        </span>
        <span class="ob-demo-face ob-face-writing">
          <span class="ob-demo-spinner" />
        </span>
        <span class="ob-demo-face ob-face-done">
          <Icons.Check colour="#fff" />
        </span>
      </div>
      <div class="ob-demo-foot" aria-hidden="true">
        <span class="ob-demo-key">{hotkeyLabel}</span>
        <div class="ob-demo-legend">
          <span><i style={{ background: "var(--tvr-brand)" }} />Ready</span>
          <span><i style={{ background: "var(--tvr-red)" }} />Listening</span>
          <span><i style={{ background: "#f59e0b" }} />Writing</span>
          <span><i style={{ background: "#22a05a" }} />Done</span>
        </div>
      </div>
    </div>
  );
}

// The caller keys this by step, so a step change starts every video and
// animation from the beginning.
export function Illustration({ step, hotkeyLabel }: { step: Step; hotkeyLabel: string }) {
  switch (step) {
    case "welcome":
      return <WelcomeScene />;
    case "microphone":
      return <MicrophoneScene />;
    case "account":
      return <Still src={SCENE_MEDIA.account.still} alt="A woman with headphones smiling at her desk" />;
    case "try":
      return <DictationDemo hotkeyLabel={hotkeyLabel} />;
    case "agent":
      return <AgentScene />;
    case "ready":
      return <ReadyScene />;
  }
}
