// A piece of writing carried from one view to the next: SEO Opportunities hands a query to
// Content or Content Grade, and those two hand their topic and draft to each other. It lives in
// the window's session storage and is used once, by the view that opens next, so a later visit
// does not bring it back.
export const DRAFT_HANDOVER_KEY = "content-draft-handover";

export interface DraftHandover {
  topic: string;
  draft: string;
}

export function handOverDraft(handover: DraftHandover): void {
  try {
    window.sessionStorage.setItem(DRAFT_HANDOVER_KEY, JSON.stringify(handover));
  } catch {
    // Without session storage the next view opens empty.
  }
}

// The waiting handover, or null; an unreadable one counts as none. The view that shows it calls
// clearDraftHandover once it has opened, so it is used only once.
export function readDraftHandover(): DraftHandover | null {
  let stored: string | null = null;
  try {
    stored = window.sessionStorage.getItem(DRAFT_HANDOVER_KEY);
  } catch {
    return null;
  }
  if (!stored) return null;
  try {
    const value: unknown = JSON.parse(stored);
    if (!value || typeof value !== "object") return null;
    const { topic, draft } = value as Record<string, unknown>;
    return { topic: typeof topic === "string" ? topic : "", draft: typeof draft === "string" ? draft : "" };
  } catch {
    return null;
  }
}

export function clearDraftHandover(): void {
  try {
    window.sessionStorage.removeItem(DRAFT_HANDOVER_KEY);
  } catch {
    // Nothing was stored.
  }
}
