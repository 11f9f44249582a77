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

// Rows without an id still need a key that stays unique in the table.
export function sessionKey(list: readonly Session[]): (session: Session) => string {
  return (session) =>
    session.id !== undefined && session.id !== null
      ? String(session.id)
      : `${session.createdAt || session.lastSeenAt || "session"}-${list.indexOf(session)}`;
}

export function sessionSearchText(session: Session): string {
  return `${session.userAgent ?? ""} ${session.ipAddress ?? ""} ${session.current ? "current active" : "active"}`;
}

export function sessionSortTime(session: Session): number {
  const text = session.lastSeenAt || session.createdAt;
  const time = text ? Date.parse(text) : NaN;
  return Number.isFinite(time) ? time : 0;
}
