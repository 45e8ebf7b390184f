// @vitest-environment happy-dom
import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { failure, installFakeHost, type FakeHost } from "../../../testing/fakeHost";
import { mountPoint, unmount } from "../../../testing/dom";
import { FileTranscriptionCard } from "./FileTranscriptionCard";
import {
  fileNameOf,
  isUpload,
  progressFraction,
  resetUploadForTests,
  transcribingText,
  transcriptParagraphs,
  uploadLabel,
  uploadLabelParts,
} from "./fileTranscription";

describe("the labels of uploads", () => {
  it.each<[string, number | null, string, string]>([
    ["talk.m4a", 180, "talk.m4a", " · 3 min"],
    ["talk.m4a", 0, "talk.m4a", ""],
    ["talk.m4a", -4, "talk.m4a", ""],
    ["talk.m4a", null, "talk.m4a", ""],
    ["", 20, "Recording", " · 20 s"],
    ["", 0, "Recording", ""],
    ["long.mp3", 3900, "long.mp3", " · 1 h 5 min"],
  ])("%j, %j s → %j %j", (name, seconds, first, ending) => {
    expect(uploadLabelParts(name, seconds)).toEqual([first, ending]);
    expect(uploadLabel(name, seconds)).toBe(first + ending);
  });

  it.each([
    [{ source: "upload" }, true],
    [{ source: "dictation" }, false],
    [{}, false],
  ])("%j is an upload: %s", (entry, upload) => expect(isUpload(entry)).toBe(upload));

  it.each([
    [undefined, "Transcribing · usually under a minute"],
    [0, "Transcribing · usually under a minute"],
    [125, "Transcribing · 2 min · usually under a minute"],
  ])("transcribing %j s reads %j", (s, text) => expect(transcribingText(s)).toBe(text));

  it.each([
    ["C:\\Users\\a\\Music\\talk.m4a", "talk.m4a"],
    ["/home/a/Music/talk.m4a", "talk.m4a"],
    ["/home/a/folder/", "folder"],
    ["talk.m4a", "talk.m4a"],
    ["/", "/"],
  ])("the name of %j is %j", (path, name) => expect(fileNameOf(path)).toBe(name));

  it.each<[number, number, number | null]>([
    [0, 0, null],
    [10, 0, null],
    [5, -1, null],
    [0, 100, 0],
    [25, 100, 0.25],
    [100, 100, null],
    [120, 100, null],
  ])("sent %i of %i is the fraction %j", (sent, total, fraction) => expect(progressFraction(sent, total)).toBe(fraction));
});

describe("the paragraphs of a transcript", () => {
  const sentence = (n: number, mark = ".") => "w".repeat(n - 2) + mark + " ";
  it("three 300-character sentences in one paragraph show as three paragraphs", () => {
    const text = sentence(300) + sentence(300) + sentence(300);
    expect(text.length).toBe(900);
    expect(transcriptParagraphs(text).map((p) => p.length)).toEqual([299, 299, 299]);
  });
  it("a single 1,000-character sentence stays one paragraph", () => {
    const text = "a".repeat(999) + ".";
    expect(transcriptParagraphs(text)).toEqual([text]);
  });
  it.each<[string, string, string[]]>([
    ["line breaks and blank lines divide, empty pieces go", "  One.\n\nTwo\r\n   \nThree  ", ["One.", "Two", "Three"]],
    ["a short piece stays whole", "Hi. There! Ok?", ["Hi. There! Ok?"]],
  ])("%s", (_, text, paragraphs) => expect(transcriptParagraphs(text)).toEqual(paragraphs));
  it("sentences keep their closing quotes and brackets, and are packed up to the limit", () => {
    const text = `He said "${"a".repeat(20)}!?" (${"b".repeat(20)}.) ${"c".repeat(30)}`;
    expect(transcriptParagraphs(text, 40)).toEqual([`He said "${"a".repeat(20)}!?"`, `(${"b".repeat(20)}.)`, "c".repeat(30)]);
  });
  it("sentences pack together until the next would pass the limit", () => {
    const text = "Aaaa. Bbbb. Cccc. Dddd. Eeee.";
    expect(transcriptParagraphs(text, 12)).toEqual(["Aaaa. Bbbb.", "Cccc. Dddd.", "Eeee."]);
  });
});

describe("the file transcription card", () => {
  let host: FakeHost;
  let root: HTMLElement;
  let finish: (reply: unknown) => void;
  let fail: (e: unknown) => void;
  let openedHistory: number;
  const settle = () =>
    act(async () => {
      for (let i = 0; i < 5; i++) await Promise.resolve();
    });
  const button = (label: string) =>
    Array.from(root.querySelectorAll("button")).find((b) => b.textContent === label || b.getAttribute("aria-label") === label) as HTMLButtonElement | undefined;
  const drop = async (kind: string, paths: string[] = []) => {
    await act(() => host.fire(`window:drag-${kind}`, kind === "leave" ? null : { paths, position: { x: 1, y: 1 } }));
    await settle();
  };
  const bar = () => root.querySelector<HTMLElement>(".dv2-progress");
  const mount = async () => {
    await act(() => render(<FileTranscriptionCard onOpenHistory={() => ++openedHistory} />, root));
    await settle();
  };

  beforeEach(() => {
    resetUploadForTests();
    openedHistory = 0;
    host = installFakeHost({
      transcribe_file_cmd: () =>
        new Promise((res, rej) => {
          finish = res;
          fail = rej;
        }),
      cancel_transcribe_file: () => {
        fail(failure("cancelled", "cancelled"));
        return null;
      },
      pick_transcribe_file: () => "/home/a/Music/picked.mp3",
      save_transcript_txt: () => true,
    });
    root = mountPoint();
  });
  afterEach(() => {
    unmount(root);
  });

  it("lights up under a drag, and of three dropped files transcribes the first", async () => {
    await mount();
    expect(root.textContent).toContain("Or transcribe a recording you already have");
    expect(root.textContent).toContain("Drop an audio or video file here. MP3, M4A, WAV, MP4 and more, up to 1 GB.");
    await drop("enter");
    expect(root.querySelector(".dv2-drop")!.className).toBe("dv2-card dv2-drop over");
    expect(root.textContent).toContain("Drop it to transcribe");
    await drop("leave");
    expect(root.querySelector(".dv2-drop.over")).toBeNull();
    await drop("over");
    await drop("drop", ["C:\\Users\\a\\Music\\talk.m4a", "/b.mp3", "/c.mp3"]);
    expect(host.calls.filter((c) => c.name === "transcribe_file_cmd").map((c) => c.args)).toEqual([{ path: "C:\\Users\\a\\Music\\talk.m4a" }]);
    expect(root.querySelector(".dv2-upload-file")!.textContent).toBe("talk.m4a");
    expect(root.textContent).toContain("Transcribing · usually under a minute");
    expect(root.textContent).toContain("Keep Talvoruna open until it's done.");
  });

  it("while one is working a drop does nothing and nothing lights up", async () => {
    await mount();
    await drop("drop", ["/a.mp3"]);
    await drop("enter");
    await drop("drop", ["/b.mp3"]);
    expect(root.querySelector(".over")).toBeNull();
    expect(host.calls.filter((c) => c.name === "transcribe_file_cmd")).toHaveLength(1);
    expect(button("Choose file")).toBeUndefined();
  });

  it("the bar follows the progress and is indeterminate while nothing or everything is sent", async () => {
    await mount();
    await drop("drop", ["/a.mp3"]);
    const look = () => [bar()!.className, bar()!.getAttribute("aria-label"), bar()!.getAttribute("aria-valuenow"), bar()!.querySelector<HTMLElement>(".dv2-progress-fill")!.style.width];
    expect(look()).toEqual(["dv2-progress indeterminate", "Transcribing", null, ""]);
    const progress = async (sent: number, total: number) => {
      await act(() => host.fire("upload-progress", { sent, total }));
      await settle();
    };
    await progress(500, 0);
    expect(look()[0]).toBe("dv2-progress indeterminate");
    const sliding = bar();
    await progress(1, 100);
    expect(look()).toEqual(["dv2-progress", "Sending the file", "1", "4%"]);
    // A new bar: the sliding part does not shrink into the filled one.
    expect(bar()).not.toBe(sliding);
    await progress(626, 1000);
    expect(look()).toEqual(["dv2-progress", "Sending the file", "63", "62.6%"]);
    await progress(1000, 1000);
    expect(look()).toEqual(["dv2-progress indeterminate", "Transcribing", null, ""]);
  });

  it.each([
    ["the user's cancel", null],
    ["a failure that reads cancelled", "cancelled"],
  ])("%s ends in the idle card without an error", async (_, reason) => {
    await mount();
    await drop("drop", ["/a.mp3"]);
    if (reason === null) await act(() => button("Cancel")!.click());
    else await act(() => fail(reason));
    await settle();
    expect(root.querySelector(".dv2-drop")).not.toBeNull();
    expect(root.querySelector('[role="alert"]')).toBeNull();
  });

  it("a failure shows the back-end's sentence until dismissed", async () => {
    await mount();
    await drop("drop", ["/a.mp3"]);
    await act(() => fail(failure("failed", "No speech found in that file.")));
    await settle();
    expect(root.querySelector('[role="alert"]')!.textContent).toBe("No speech found in that file.Dismiss");
    await act(() => button("Dismiss")!.click());
    expect(root.querySelector('[role="alert"]')).toBeNull();
  });

  it("the finished view shows the paragraphs and the history link; a result without an id warns instead", async () => {
    await mount();
    await act(() => button("Choose file")!.click());
    await settle();
    expect(root.querySelector(".dv2-upload-file")!.textContent).toBe("picked.mp3");
    await act(() => finish({ id: "h1", file_name: "picked.mp3", text: "First line.\nSecond line.", duration_secs: 180 }));
    await settle();
    expect(root.querySelector(".dv2-upload-name")!.textContent).toBe("picked.mp3 · 3 min");
    expect(Array.from(root.querySelectorAll(".dv2-transcript p")).map((p) => p.textContent)).toEqual(["First line.", "Second line."]);
    expect(root.textContent).toContain("Saved to History with your other transcriptions.");
    await act(() => button("Open in History →")!.click());
    expect(openedHistory).toBe(1);
    await act(() => button("Close")!.click());
    expect(root.querySelector(".dv2-drop")).not.toBeNull();

    await drop("drop", ["/b.mp3"]);
    await act(() => finish({ id: null, file_name: "b.mp3", text: "x", duration_secs: 0 }));
    await settle();
    expect(root.textContent).toContain("Couldn't save it to History. Copy it or download it before closing.");
    expect(button("Open in History →")).toBeUndefined();
  });

  it("saving as text sends the name and text; a failed save shows its sentence and keeps the result", async () => {
    await mount();
    await drop("drop", ["/b.mp3"]);
    await act(() => finish({ id: "h2", file_name: "b.mp3", text: "words", duration_secs: 3 }));
    await settle();
    host.handle("save_transcript_txt", () => {
      throw "Couldn't write the file: disk full";
    });
    await act(() => button("Download .txt")!.click());
    await settle();
    expect(host.calls.find((c) => c.name === "save_transcript_txt")!.args).toEqual({ fileName: "b.mp3", text: "words" });
    expect(root.querySelector('[role="alert"]')!.textContent).toBe("Couldn't write the file: disk full");
    expect(root.querySelector(".dv2-transcript")!.textContent).toBe("words");
  });

  it("the state outlives the card: a new card shows the same transcription", async () => {
    await mount();
    await drop("drop", ["/a.mp3"]);
    render(null, root);
    await mount();
    expect(root.querySelector(".dv2-upload-file")!.textContent).toBe("a.mp3");
  });

  it("a picker that fails says so", async () => {
    host.handle("pick_transcribe_file", () => {
      throw "no portal";
    });
    await mount();
    await act(() => button("Choose file")!.click());
    await settle();
    expect(root.querySelector('[role="alert"]')!.textContent).toContain("Couldn't open the file picker: no portal");
  });
});
