// The frame's and views' icons by name, drawn by the icon set the kit uses too.
import {
  ChartColumn,
  Check,
  ChevronDown,
  CircleHelp,
  ExternalLink,
  Folder,
  FolderKanban,
  Gauge,
  Globe,
  KeyRound,
  Layers,
  LayoutDashboard,
  LogOut,
  type LucideIcon,
  Menu,
  Network,
  Plus,
  RadioTower,
  RefreshCw,
  Save,
  Search,
  Settings,
  Shield,
  ShieldCheck,
  Sparkles,
  Bot,
  Trash2,
  TriangleAlert,
  User,
  X,
} from "lucide-react";

const GLYPHS = {
  dashboard: LayoutDashboard,
  globe: Globe,
  "shield-check": ShieldCheck,
  shield: Shield,
  gauge: Gauge,
  magnifier: Search,
  robot: Bot,
  sparkles: Sparkles,
  "radio-tower": RadioTower,
  layers: Layers,
  network: Network,
  "folder-board": FolderKanban,
  "column-chart": ChartColumn,
  folder: Folder,
  person: User,
  gear: Settings,
  help: CircleHelp,
  menu: Menu,
  close: X,
  key: KeyRound,
  trash: Trash2,
  logout: LogOut,
  check: Check,
  link: ExternalLink,
  refresh: RefreshCw,
  warning: TriangleAlert,
  save: Save,
  chevron: ChevronDown,
  plus: Plus,
} satisfies Record<string, LucideIcon>;

export type Glyph = keyof typeof GLYPHS;

export function Icon({ name, size = 18, className }: { name: Glyph; size?: number; className?: string }) {
  const Drawn = GLYPHS[name];
  return <Drawn className={className} size={size} strokeWidth={1.8} aria-hidden="true" />;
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
