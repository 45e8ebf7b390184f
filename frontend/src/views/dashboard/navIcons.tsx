// The rail's line icons, drawn in the current colour.
import type { PageId } from "./navigation";

const PATHS: Record<PageId, string[]> = {
  home: ["M3 11 12 4l9 7", "M5 10v10h14V10"],
  history: ["M3 12a9 9 0 1 0 3-6.7L3 8", "M3 3v5h5", "M12 7v5l3 2"],
  journal: ["M5 4h11a3 3 0 0 1 3 3v13H8a3 3 0 0 1-3-3z", "M9 8h6M9 12h6"],
  calls: ["M4 10v4", "M8 6v12", "M12 9v6", "M16 4v16", "M20 10v4"],
  settings: ["M4 6h10M18 6h2M4 12h4M12 12h8M4 18h12M20 18h0", "M16 4v4M10 10v4M18 16v4"],
  support: ["M12 21a9 9 0 1 0 0-18 9 9 0 0 0 0 18z", "M9.5 9a2.5 2.5 0 1 1 3.5 2.3c-.6.3-1 .9-1 1.6v.6", "M12 17h.01"],
  account: ["M12 12a4 4 0 1 0 0-8 4 4 0 0 0 0 8z", "M4 21a8 8 0 0 1 16 0"],
};

export function NavIcon({ page }: { page: PageId }) {
  return (
    <svg class="dv2-nav-icon" width="18" height="18" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.9" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true">
      {PATHS[page].map((d) => (
        <path key={d} d={d} />
      ))}
    </svg>
  );
}
