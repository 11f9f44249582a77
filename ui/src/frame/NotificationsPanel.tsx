import { Bell, CheckCircle2, ExternalLink, Trash2 } from "lucide-react";
import { useCallback, useEffect, useRef, useState } from "react";
import { openUrl } from "../core/commands";
import { ApiError, apiRequest } from "../service/api";
import { useEscape } from "../kit";

export interface ServiceNotification {
  id: string | number;
  kind: string;
  title: string;
  message: string;
  createdAt: string;
  readAt?: string | null;
  actionUrl?: string;
}

export interface NotificationsPanelProps {
  onNavigate: (viewName: string) => void;
}

export function unreadBadge(count: number): string {
  return count > 99 ? "99+" : String(count);
}

// The bell of the top bar and its panel over the web service's notifications for the account.
export function NotificationsPanel({ onNavigate }: NotificationsPanelProps) {
  const [items, setItems] = useState<ServiceNotification[]>([]);
  const [open, setOpen] = useState(false);
  const [loading, setLoading] = useState(false);
  // A 404 means the service keeps no notifications: stop asking for the page's life.
  const available = useRef(true);
  const root = useRef<HTMLDivElement>(null);
  useEscape(() => setOpen(false), open);

  const refresh = useCallback(async (quiet: boolean) => {
    if (!available.current) return;
    if (!quiet) setLoading(true);
    try {
      const list = await apiRequest<ServiceNotification[]>("/notifications", { silentStatuses: [404] });
      setItems(Array.isArray(list) ? list : []);
    } catch (error) {
      if (error instanceof ApiError && error.status === 404) {
        available.current = false;
        setItems([]);
      }
    } finally {
      if (!quiet) setLoading(false);
    }
  }, []);

  useEffect(() => {
    void refresh(true);
    const timer = setInterval(() => void refresh(true), 30_000);
    const onFocus = () => void refresh(true);
    window.addEventListener("focus", onFocus);
    return () => {
      clearInterval(timer);
      window.removeEventListener("focus", onFocus);
    };
  }, [refresh]);

  useEffect(() => {
    if (!open) return undefined;
    const onPress = (event: MouseEvent) => {
      const target = event.target as Element;
      if (root.current?.contains(target) || target.closest?.(".select-menu-portal")) return;
      setOpen(false);
    };
    document.addEventListener("mousedown", onPress);
    return () => document.removeEventListener("mousedown", onPress);
  }, [open]);

  const unread = items.filter((n) => !n.readAt).length;

  const toggle = () => {
    const next = !open;
    setOpen(next);
    if (next) void refresh(false);
  };

  const markAllRead = async () => {
    try {
      await apiRequest("/notifications/read-all", { method: "POST" });
      const now = new Date().toISOString();
      setItems((list) => list.map((n) => (n.readAt ? n : { ...n, readAt: now })));
    } catch {
      // The client has posted the failure; the list stays as it was.
    }
  };

  const clearAll = async () => {
    try {
      await apiRequest("/notifications", { method: "DELETE" });
      setItems([]);
    } catch {
      // As above.
    }
  };

  const openItem = async (item: ServiceNotification) => {
    if (!item.readAt) {
      try {
        await apiRequest(`/notifications/${encodeURIComponent(String(item.id))}/read`, { method: "POST" });
        const now = new Date().toISOString();
        setItems((list) => list.map((n) => (n.id === item.id ? { ...n, readAt: now } : n)));
      } catch {
        return;
      }
    }
    if (!item.actionUrl) return;
    if (item.actionUrl.startsWith("app:")) {
      onNavigate(item.actionUrl.slice(4));
      setOpen(false);
    } else {
      openUrl(item.actionUrl).catch(() => undefined);
    }
  };

  const remove = async (item: ServiceNotification) => {
    try {
      await apiRequest(`/notifications/${encodeURIComponent(String(item.id))}`, { method: "DELETE" });
      setItems((list) => list.filter((n) => n.id !== item.id));
    } catch {
      // As above.
    }
  };

  return (
    <div className="notifications" ref={root}>
      <button
        type="button"
        className={`notifications-bell${unread > 0 ? " has-unread" : ""}`}
        aria-label={unread > 0 ? `Notifications, ${unread} unread` : "Notifications"}
        aria-expanded={open}
        onClick={toggle}
      >
        <Bell size={18} aria-hidden="true" />
        {unread > 0 && <span className="notifications-badge">{unreadBadge(unread)}</span>}
      </button>
      {open && (
        <div className="notifications-panel">
          <div className="notifications-head">
            <div>
              <strong>Notifications</strong>
              <span>{unread > 0 ? `${unread} unread` : "You're all caught up"}</span>
            </div>
            <div className="notifications-actions">
              <button type="button" disabled={unread === 0} onClick={() => void markAllRead()}>
                Mark all as read
              </button>
              <button type="button" disabled={items.length === 0} onClick={() => void clearAll()}>
                Clear all
              </button>
              <button type="button" onClick={() => setOpen(false)}>
                Close
              </button>
            </div>
          </div>
          {items.length === 0 ? (
            loading ? (
              <div className="notifications-empty">Loading notifications…</div>
            ) : (
              <div className="notifications-empty">
                <CheckCircle2 size={22} aria-hidden="true" />
                <strong>No notifications</strong>
                <span>New updates and messages will appear here.</span>
              </div>
            )
          ) : (
            <ul className="notifications-list">
              {items.map((item) => (
                <li key={item.id} className={`notification kind-${item.kind}${item.readAt ? "" : " unread"}`}>
                  <button type="button" className="notification-open" onClick={() => void openItem(item)}>
                    <span className="notification-dot" aria-hidden="true" />
                    <span className="notification-text">
                      <strong>{item.title}</strong>
                      <time dateTime={item.createdAt}>{new Date(item.createdAt).toLocaleString()}</time>
                      <span>{item.message}</span>
                      {item.actionUrl && (
                        <span className="notification-link">
                          Open <ExternalLink size={12} aria-hidden="true" />
                        </span>
                      )}
                    </span>
                  </button>
                  <button
                    type="button"
                    className="notification-delete"
                    title="Delete notification"
                    aria-label={`Delete ${item.title}`}
                    onClick={() => void remove(item)}
                  >
                    <Trash2 size={14} aria-hidden="true" />
                  </button>
                </li>
              ))}
            </ul>
          )}
          <div className="notifications-foot">
            <button
              type="button"
              onClick={() => {
                onNavigate("Automation");
                setOpen(false);
              }}
            >
              Schedules &amp; alerts
            </button>
          </div>
        </div>
      )}
    </div>
  );
}
