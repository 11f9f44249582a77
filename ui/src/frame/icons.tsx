// Line icons of the frame and its views, drawn on a 24-unit grid.
const PATHS = {
  dashboard: "M4 4h7v7H4zM13 4h7v4h-7zM13 10h7v10h-7zM4 13h7v7H4z",
  globe: "M12 3a9 9 0 1 0 0 18 9 9 0 0 0 0-18zM3 12h18M12 3c3 3 3 15 0 18M12 3c-3 3-3 15 0 18",
  "shield-check": "M12 3l8 3v6c0 5-3.5 8-8 9-4.5-1-8-4-8-9V6zM8.5 12l2.5 2.5 4.5-5",
  shield: "M12 3l8 3v6c0 5-3.5 8-8 9-4.5-1-8-4-8-9V6z",
  gauge: "M4 16a8 8 0 1 1 16 0M12 16l4-6",
  magnifier: "M10.5 4a6.5 6.5 0 1 0 0 13 6.5 6.5 0 0 0 0-13zM15.5 15.5 20 20",
  robot: "M6 8h12v10H6zM12 4v4M9 12h.5M14.5 12h.5M9 15h6M3 12v3M21 12v3",
  sparkles: "M12 3l1.8 5.2L19 10l-5.2 1.8L12 17l-1.8-5.2L5 10l5.2-1.8zM19 15l.8 2.2L22 18l-2.2.8L19 21l-.8-2.2L16 18l2.2-.8z",
  "radio-tower": "M12 10v11M8 21h8M12 10a2 2 0 1 0 0-.01M7.5 5.5a6 6 0 0 0 0 9M16.5 5.5a6 6 0 0 1 0 9",
  layers: "M12 3l9 5-9 5-9-5zM3 13l9 5 9-5",
  network: "M12 3v6M6 15v-3h12v3M4 15h4v5H4zM16 15h4v5h-4zM10 3h4v4h-4z",
  "folder-board": "M3 6h7l2 2h9v11H3zM7 12h4M7 15h7",
  "column-chart": "M4 20h16M7 17V9M12 17V5M17 17v-6",
  folder: "M3 6h7l2 2h9v11H3z",
  person: "M12 4a4 4 0 1 0 0 8 4 4 0 0 0 0-8zM4 20c1-4 4-6 8-6s7 2 8 6",
  gear: "M12 9a3 3 0 1 0 0 6 3 3 0 0 0 0-6zM12 2v3M12 19v3M2 12h3M19 12h3M4.9 4.9 7 7M17 17l2.1 2.1M4.9 19.1 7 17M17 7l2.1-2.1",
  help: "M12 3a9 9 0 1 0 0 18 9 9 0 0 0 0-18zM9.5 9.5a2.5 2.5 0 1 1 3.5 2.3c-.6.3-1 .9-1 1.6v.6M12 17v.5",
  menu: "M4 7h16M4 12h16M4 17h16",
  close: "M6 6l12 12M18 6 6 18",
  key: "M14 10a4 4 0 1 1-1.2-2.8M14 10h7v3M18 10v3",
  trash: "M5 7h14M10 7V4h4v3M7 7l1 13h8l1-13",
  logout: "M10 5H5v14h5M14 8l4 4-4 4M18 12H9",
  check: "M5 12l4 4 10-10",
  link: "M14 4h6v6M20 4l-9 9M18 14v6H4V6h6",
  refresh: "M20 12a8 8 0 1 1-2.3-5.7M20 4v5h-5",
  warning: "M12 3 2 21h20L12 3ZM12 10v5M12 18v.5",
  save: "M5 4h11l3 3v13H5zM8 4v5h7V4M8 20v-6h8v6",
  chevron: "M7 10l5 5 5-5",
  plus: "M12 5v14M5 12h14",
} as const;

export type Glyph = keyof typeof PATHS;

export function Icon({ name, size = 18, className }: { name: Glyph; size?: number; className?: string }) {
  return (
    <svg className={className} viewBox="0 0 24 24" width={size} height={size} aria-hidden="true">
      <path d={PATHS[name]} fill="none" stroke="currentColor" strokeWidth="1.8" strokeLinecap="round" strokeLinejoin="round" />
    </svg>
  );
}

export function Spinner() {
  return <span className="spinner" aria-hidden="true" />;
}

export function Logo({ size = 32 }: { size?: number }) {
  return (
    <svg className="brand-logo" viewBox="0 0 32 32" width={size} height={size} aria-hidden="true">
      <rect width="32" height="32" rx="9" fill="var(--soft)" />
      <path d="M9 22 16 8l7 14" fill="none" stroke="var(--green)" strokeWidth="2.6" strokeLinecap="round" strokeLinejoin="round" />
      <circle cx="16" cy="19" r="2.4" fill="var(--green2)" />
    </svg>
  );
}
