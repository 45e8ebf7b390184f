// Line icons in a 24 x 24 box, hidden from assistive technology.
import type { ComponentChildren } from "preact";

function Icon({ size, colour, stroke, children }: { size: number; colour: string; stroke: number; children: ComponentChildren }) {
  return (
    <svg width={size} height={size} viewBox="0 0 24 24" fill="none" stroke={colour} stroke-width={stroke} stroke-linecap="round" stroke-linejoin="round" aria-hidden="true">
      {children}
    </svg>
  );
}

type P = { colour?: string; size?: number };
export const Icons = {
  Check: ({ colour = "var(--tvr-brand)" }: P) => (
    <Icon size={18} colour={colour} stroke={2.4}>
      <path d="M20 6 9 17l-5-5" />
    </Icon>
  ),
  Lines: ({ colour = "#b5410f" }: P) => (
    <Icon size={16} colour={colour} stroke={2.2}>
      <path d="M4 7h16M4 12h10M4 17h13" />
    </Icon>
  ),
  Clock: ({ colour = "#b5410f" }: P) => (
    <Icon size={16} colour={colour} stroke={2.2}>
      <circle cx="12" cy="12" r="9" />
      <path d="M12 7v5l3 2" />
    </Icon>
  ),
  Lock: ({ colour = "#b5410f", size = 16 }: P) => (
    <Icon size={size} colour={colour} stroke={2.2}>
      <rect x="5" y="11" width="14" height="10" rx="2" />
      <path d="M8 11V7a4 4 0 0 1 8 0v4" />
    </Icon>
  ),
  Headphones: ({ colour = "#b5410f" }: P) => (
    <Icon size={16} colour={colour} stroke={2.2}>
      <path d="M3 14v-2a9 9 0 0 1 18 0v2" />
      <path d="M21 15a2 2 0 0 1-2 2h-1v-6h1a2 2 0 0 1 2 2zM3 15a2 2 0 0 0 2 2h1v-6H5a2 2 0 0 0-2 2z" />
    </Icon>
  ),
  Mic: ({ colour = "white", size = 18 }: P) => (
    <Icon size={size} colour={colour} stroke={2.2}>
      <rect x="9" y="3" width="6" height="11" rx="3" />
      <path d="M5 11a7 7 0 0 0 14 0" />
      <path d="M12 18v3" />
    </Icon>
  ),
};
