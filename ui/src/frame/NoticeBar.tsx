import { CheckCircle2, ShieldAlert, X } from "lucide-react";
import { useEffect, useState } from "react";
import { NOTICE_EVENT, type Notice, type NoticeDetail } from "./notices";

// The shell's one notice: the latest posted, success notices leaving after 5 seconds.
export function NoticeBar() {
  const [notice, setNotice] = useState<Notice | null>(null);

  useEffect(() => {
    const onNotice = (event: Event) => {
      const detail = (event as CustomEvent<NoticeDetail | undefined>).detail;
      if (!detail) return;
      if ("clear" in detail && detail.clear) {
        setNotice(null);
      } else if ("message" in detail && detail.message) {
        setNotice({ message: detail.message, level: detail.level ?? "info", action: detail.action });
      }
    };
    window.addEventListener(NOTICE_EVENT, onNotice);
    return () => window.removeEventListener(NOTICE_EVENT, onNotice);
  }, []);

  useEffect(() => {
    if (notice?.level !== "success") return undefined;
    const timer = setTimeout(() => setNotice(null), 5000);
    return () => clearTimeout(timer);
  }, [notice]);

  if (!notice) return null;
  const alarming = notice.level === "error" || notice.level === "warning";
  return (
    <div className={`notice-bar notice-${notice.level}`} role="alert">
      {alarming ? <ShieldAlert size={18} aria-hidden="true" /> : <CheckCircle2 size={18} aria-hidden="true" />}
      <span className="notice-message">{notice.message}</span>
      {notice.action && (
        <button type="button" className="notice-action" onClick={notice.action.onClick}>
          {notice.action.label}
        </button>
      )}
      <button type="button" className="notice-dismiss" aria-label="Dismiss notification" onClick={() => setNotice(null)}>
        <X size={16} aria-hidden="true" />
      </button>
    </div>
  );
}
