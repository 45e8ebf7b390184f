export function IslandBar(_: { recording: boolean; transcribing: boolean; error: boolean; mode: string }) {
  return <div class="bar" />;
}
