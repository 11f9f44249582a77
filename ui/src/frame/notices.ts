// Notices: short local messages any component posts as a window event; the shell shows the
// latest in its notice bar.
export type NoticeLevel = "info" | "success" | "warning" | "error";

export interface NoticeAction {
  label: string;
  onClick: () => void;
}

export interface Notice {
  message: string;
  level: NoticeLevel;
  action?: NoticeAction;
}

export type NoticeDetail = Notice | { clear: true };

export const NOTICE_EVENT = "velmora:notice";
export const AUTH_EXPIRED_EVENT = "velmora:auth-expired";

export function showNotice(message: string, level: NoticeLevel = "info", action?: NoticeAction): void {
  window.dispatchEvent(new CustomEvent<NoticeDetail>(NOTICE_EVENT, { detail: { message, level, action } }));
}

export function clearNotice(): void {
  window.dispatchEvent(new CustomEvent<NoticeDetail>(NOTICE_EVENT, { detail: { clear: true } }));
}
