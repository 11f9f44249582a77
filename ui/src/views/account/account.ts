// Pure helpers of the Account view.

export interface User {
  name: string;
  email: string;
  role: string;
  mustChangePassword?: boolean;
}

export interface Session {
  id?: string | number;
  token?: string;
  current?: boolean;
  userAgent?: string;
  ipAddress?: string;
  createdAt?: string;
  lastSeenAt?: string;
}

function firstLetters(text: string): string {
  return text
    .trim()
    .split(/\s+/)
    .filter(Boolean)
    .slice(0, 2)
    .map((word) => word[0] ?? "")
    .join("")
    .toUpperCase();
}

export function initialsOf(name: string | undefined, email: string | undefined): string {
  return firstLetters(name ?? "") || firstLetters(email ?? "") || "LV";
}

// The profile card's heading: the name, else the e-mail (an account may have no display
// name), and an honest word while loading or after a failed load, never a lasting "Loading…".
export function profileHeading(user: Pick<User, "name" | "email">, load: "loading" | "ready" | "failed"): string {
  const named = (user.name ?? "").trim() || (user.email ?? "").trim();
  if (named) return named;
  if (load === "loading") return "Loading…";
  return load === "failed" ? "Profile not loaded" : "Your account";
}

// Rows without an id still need a key that stays unique in the table.
export function sessionKey(list: readonly Session[]): (session: Session) => string {
  return (session) =>
    session.id !== undefined && session.id !== null
      ? String(session.id)
      : `${session.createdAt || session.lastSeenAt || "session"}-${list.indexOf(session)}`;
}

export const APP_DEVICE = "Larkspan on Linux (WebKitGTK)";

const BROWSERS: [RegExp, string][] = [
  [/\bEdg(e|A|iOS)?\//, "Edge"],
  [/\bOPR\//, "Opera"],
  [/\b(Firefox|FxiOS)\//, "Firefox"],
  [/\bChromium\//, "Chromium"],
  [/\b(Chrome|CriOS)\//, "Chrome"],
  [/\bVersion\/[\d.]+.*\bSafari\//, "Safari"],
];

const SYSTEMS: [RegExp, string][] = [
  [/\bAndroid\b/, "Android"],
  [/\b(iPhone|iPad|iPod)\b/, "iOS"],
  [/\bCrOS\b/, "ChromeOS"],
  [/\bWindows\b/, "Windows"],
  [/\bMac OS X\b|\bMacintosh\b/, "macOS"],
  [/\bLinux\b|\bX11\b/, "Linux"],
];

const first = (text: string, table: [RegExp, string][]) => table.find(([pattern]) => pattern.test(text))?.[1];

// The device of a session as a person would name it. The application's window is WebKitGTK
// on Linux, whose agent names no browser of its own (a Safari-like string on Linux, or the
// bare engine); other agents become "browser on system". The raw string is never shown: it
// is long, and says nothing to most people.
export function sessionDevice(userAgent: string | undefined): string {
  const agent = (userAgent ?? "").trim();
  if (agent === "") return "Unknown device";
  if (/\bLarkspan\b/i.test(agent) || /\bWebKitGTK\b/i.test(agent)) return APP_DEVICE;
  const browser = first(agent, BROWSERS);
  const system = first(agent, SYSTEMS);
  if (/\bAppleWebKit\//.test(agent) && system === "Linux" && (browser === undefined || browser === "Safari")) return APP_DEVICE;
  if (browser && system) return `${browser} on ${system}`;
  if (browser) return browser;
  if (system) return `Browser on ${system}`;
  return "Other client";
}

export function sessionSearchText(session: Session): string {
  return `${sessionDevice(session.userAgent)} ${session.ipAddress ?? ""} ${session.current ? "current active" : "active"}`;
}

export function sessionSortTime(session: Session): number {
  const text = session.lastSeenAt || session.createdAt;
  const time = text ? Date.parse(text) : NaN;
  return Number.isFinite(time) ? time : 0;
}
