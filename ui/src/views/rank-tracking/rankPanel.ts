// The rank panel's pure rules: keywords from the typed text, the movement between the last two
// measurements and the position text.
import { hostKey } from "./rankCheck";

export function keywordsOf(text: string): string[] {
  return text
    .split(/[\r\n,;]+/)
    .map((k) => k.trim())
    .filter((k) => k !== "");
}

// The typed domain, or the project's address when nothing is typed.
export function trackedDomain(typed: string, fallback: string): string {
  return typed.trim() !== "" ? hostKey(typed, "trimmed") : hostKey(fallback, "trimmed");
}

const rankOrOutside = (p: number | null): number => (p === null || p === 0 ? 101 : p);

export function movementOf(position: number | null, previous: number | null): { kind: "up" | "down" | "same"; text: string } {
  const delta = rankOrOutside(previous) - rankOrOutside(position);
  if (delta > 0) return { kind: "up", text: `${delta} up` };
  if (delta < 0) return { kind: "down", text: `${-delta} down` };
  return { kind: "same", text: "No change" };
}

// No snapshot yet: nothing was measured, so no position is shown (">100" is a measurement that
// did not find the domain).
export const positionText = (p: number | null): string => (p === null ? "—" : p === 0 ? ">100" : `#${p}`);

export function addedText(n: number): string {
  return `${n} ${n === 1 ? "keyword" : "keywords"} added. The first measurement was requested now.`;
}
