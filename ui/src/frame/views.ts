// The views the frame knows, by their visible names: the same text is the sidebar label, the
// stored active view and the argument of navigation.

export type IconName =
  | "dashboard" | "globe" | "shield-check" | "gauge" | "magnifier" | "robot" | "sparkles"
  | "radio-tower" | "layers" | "network" | "folder-board" | "column-chart";

export const NAV_GROUPS: readonly { title: string; items: readonly { name: string; icon: IconName }[] }[] = [
  {
    title: "Workspace",
    items: [
      { name: "Overview", icon: "dashboard" },
      { name: "Site Crawl", icon: "globe" },
      { name: "Requirements", icon: "shield-check" },
      { name: "Performance", icon: "gauge" },
      { name: "Expired Domains", icon: "magnifier" },
      { name: "AI Visibility", icon: "robot" },
      { name: "Agent Readiness", icon: "robot" },
      { name: "AI Analysis", icon: "sparkles" },
      { name: "Algorithm Monitor", icon: "radio-tower" },
      { name: "SEO Opportunities", icon: "magnifier" },
      { name: "Cluster Lab", icon: "layers" },
      { name: "Site Strategy", icon: "network" },
    ],
  },
  {
    title: "Manage",
    items: [
      { name: "Projects", icon: "folder-board" },
      { name: "Reports", icon: "column-chart" },
    ],
  },
];

export type AccountTab = "profile" | "projects" | "settings" | "integrations";

// The view that opens Settings → Integrations, where outside providers are set up; views that
// say a provider is not set up link to it.
export const INTEGRATIONS_VIEW = "Settings/Integrations";

// The Account view stands behind one name per tab (and one for the Integrations section of its
// Settings tab).
export function accountTabOf(view: string): AccountTab | undefined {
  if (view === "Projects") return "projects";
  if (view === "Settings") return "settings";
  if (view === INTEGRATIONS_VIEW) return "integrations";
  if (view === "Profile") return "profile";
  return undefined;
}

export function viewOfAccountTab(tab: string): string {
  if (tab === "projects") return "Projects";
  if (tab === "settings") return "Settings";
  if (tab === "integrations") return INTEGRATIONS_VIEW;
  return "Profile";
}

// The name a navigation asks for, after the one old alias.
export function navigationTarget(name: string): string {
  return name === "Research" ? "SEO Opportunities" : name;
}

// Every name the frame opens a view for: the sidebar's, the account menu's, Help, and the views
// reached through links inside other views.
export const LINKED_VIEWS = [
  "Monitoring", "Content Grade", "Experiments", "Automation", "Toolbench", "SEO AI Autopilot", "Content",
] as const;
export const VIEW_NAMES: readonly string[] = [
  ...NAV_GROUPS.flatMap((g) => g.items.map((i) => i.name)),
  "Profile", "Settings", "Help",
  ...LINKED_VIEWS,
];

// The stored view at start: renamed views map to their successors; every other stored name,
// "Monitoring" included, opens as it was left.
export function initialView(stored: string | null): string {
  if (!stored) return "Overview";
  if (stored === "Recommendations") return "AI Analysis";
  if (stored === "Research") return "SEO Opportunities";
  return stored;
}
