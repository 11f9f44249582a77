import { useEffect, useState, type FormEvent, type ReactNode } from "react";
import { Button, DataTable, IconButton, TextField, WorkspacePage, type TableColumn } from "../../kit";
import { Icon } from "../../frame/icons";
import type { AccountTab } from "../../frame/views";
import { PASSWORD_CHANGE_KEY, TOKEN_KEY, removeKey } from "../../data/storage";
import { apiRequest } from "../../service/api";
import { errorMessage } from "../signin/messages";
import { GeneralSettings } from "./GeneralSettings";
import { IntegrationsSection } from "./integrations/IntegrationsSection";
import "./integrations/integrations.css";
import { initialsOf, profileHeading, sessionDevice, sessionKey, sessionSearchText, sessionSortTime, type Session, type User } from "./account";
import "./account.css";

interface Props {
  logout: () => void;
  initialTab?: AccountTab;
  onTabChange: (tab: AccountTab) => void;
  projects: ReactNode;
}

const TABS: { id: AccountTab; label: string; icon: "person" | "folder" | "gear" }[] = [
  { id: "profile", label: "Profile", icon: "person" },
  { id: "projects", label: "Projects", icon: "folder" },
  { id: "settings", label: "Settings", icon: "gear" },
];

export function AccountView({ logout, initialTab = "profile", onTabChange, projects }: Props) {
  const [tab, setTab] = useState<AccountTab>(initialTab);
  const [subTab, setSubTab] = useState<"personal" | "password">("personal");
  const [user, setUser] = useState<User>({ name: "", email: "", role: "" });
  const [displayName, setDisplayName] = useState("");
  const [profileLoad, setProfileLoad] = useState<"loading" | "ready" | "failed">("loading");
  const [sessions, setSessions] = useState<Session[]>([]);
  const [profileInfo, setProfileInfo] = useState("");
  const [currentPassword, setCurrentPassword] = useState("");
  const [newPassword, setNewPassword] = useState("");
  const [confirmation, setConfirmation] = useState("");
  const [passwordError, setPasswordError] = useState("");
  const [passwordInfo, setPasswordInfo] = useState("");
  const [changingPassword, setChangingPassword] = useState(false);
  const [signingOut, setSigningOut] = useState(false);

  useEffect(() => setTab(initialTab), [initialTab]);

  useEffect(() => {
    let current = true;
    apiRequest<User>("/auth/me")
      .then((me) => {
        if (!current) return;
        setUser(me);
        setDisplayName(me.name ?? "");
        setProfileLoad("ready");
      })
      .catch(() => {
        if (current) setProfileLoad("failed");
      });
    apiRequest<Session[]>("/auth/sessions")
      .then((list) => {
        if (current && Array.isArray(list)) setSessions(list);
      })
      .catch(() => undefined);
    return () => {
      current = false;
    };
  }, []);

  // Integrations is a section of the Settings tab.
  const shownTab: AccountTab = tab === "integrations" ? "settings" : tab;
  const chooseTab = (next: AccountTab) => {
    setTab(next);
    onTabChange(next);
  };

  const signOutLocally = () => {
    removeKey(TOKEN_KEY);
    removeKey(PASSWORD_CHANGE_KEY);
    logout();
  };

  const endSessions = (path: "/auth/logout" | "/auth/logout-all") => {
    if (signingOut) return;
    setSigningOut(true);
    apiRequest(path, { method: "POST", silent: true }).catch(() => undefined);
    signOutLocally();
  };

  const saveProfile = async (event: FormEvent) => {
    event.preventDefault();
    try {
      const saved = await apiRequest<User>("/auth/profile", { method: "PUT", body: JSON.stringify({ name: displayName }) });
      setUser(saved);
      setProfileInfo("Profile saved");
    } catch {
      // The client's notice reports it; the view keeps what it shows.
    }
  };

  const changePassword = async (event: FormEvent) => {
    event.preventDefault();
    setPasswordError("");
    setPasswordInfo("");
    if (newPassword !== confirmation) {
      setPasswordError("Passwords do not match");
      return;
    }
    setChangingPassword(true);
    try {
      await apiRequest("/auth/password", { method: "PUT", body: JSON.stringify({ currentPassword, newPassword }) });
      setCurrentPassword("");
      setNewPassword("");
      setConfirmation("");
      setPasswordInfo("Password changed successfully");
      removeKey(PASSWORD_CHANGE_KEY);
    } catch (reason) {
      setPasswordError(errorMessage(reason, "Could not change the password"));
    } finally {
      setChangingPassword(false);
    }
  };

  const deleteSession = async (session: Session) => {
    if (!session.token) return;
    const question = session.current
      ? "This is your current active session. Deleting it will sign you out. Continue?"
      : "Delete this session?";
    if (!window.confirm(question)) return;
    try {
      await apiRequest(`/auth/sessions/${encodeURIComponent(session.token)}`, { method: "DELETE", silent: true });
    } catch {
      return;
    }
    if (session.current) signOutLocally();
    else setSessions((list) => list.filter((s) => s !== session));
  };

  const deleteAccount = async () => {
    const password = window.prompt("Enter your password to permanently delete the account and its data.");
    if (!password) return;
    if (!window.confirm("This cannot be undone. Delete account?")) return;
    try {
      await apiRequest("/auth/account", { method: "DELETE", body: JSON.stringify({ password }) });
    } catch {
      return;
    }
    removeKey(TOKEN_KEY);
    logout();
  };

  const columns: TableColumn<Session>[] = [
    {
      id: "device",
      label: "Device",
      width: "42%",
      sortValue: (s) => sessionDevice(s.userAgent),
      render: (s) => <strong>{sessionDevice(s.userAgent)}</strong>,
    },
    {
      id: "status",
      label: "Status",
      width: "16%",
      sortValue: (s) => (s.current ? 1 : 0),
      render: (s) => <span className={s.current ? "pill pill-current" : "pill"}>{s.current ? "Current" : "Active"}</span>,
    },
    {
      id: "lastSeen",
      label: "Last active",
      width: "26%",
      sortValue: sessionSortTime,
      render: (s) => (s.lastSeenAt ? new Date(s.lastSeenAt).toLocaleString() : "—"),
    },
    { id: "ip", label: "IP", width: "14%", sortValue: (s) => s.ipAddress ?? "", render: (s) => s.ipAddress || "IP unavailable" },
    {
      id: "actions",
      label: "Actions",
      width: "10%",
      render: (s) => {
        const label = s.current ? "Delete current session and sign out" : "Delete session";
        return (
          <IconButton label={label} icon={<Icon name="trash" />} onClick={() => void deleteSession(s)} />
        );
      },
    },
  ];

  return (
    <WorkspacePage title="Account" subtitle="Manage your profile, access and application settings.">
      <div className="account-bar">
        <div className="tabs" role="tablist" aria-label="Account sections">
          {TABS.map((t) => (
            <button
              key={t.id}
              type="button"
              role="tab"
              aria-selected={shownTab === t.id}
              className={shownTab === t.id ? "tab active" : "tab"}
              onClick={() => chooseTab(t.id)}
            >
              <Icon name={t.icon} />
              {t.label}
            </button>
          ))}
        </div>
        <div className="account-actions">
          <Button variant="danger" busy={signingOut} icon={<Icon name="logout" />} disabled={signingOut} onClick={() => endSessions("/auth/logout")}>
            {signingOut ? "Signing out…" : "Sign out"}
          </Button>
          <Button disabled={signingOut} onClick={() => endSessions("/auth/logout-all")}>
            {signingOut ? "Signing out…" : "Sign out everywhere"}
          </Button>
          <Button variant="danger" icon={<Icon name="trash" />} onClick={() => void deleteAccount()}>
            Delete account
          </Button>
        </div>
      </div>
      {tab === "projects" ? projects : null}
      {tab === "settings" || tab === "integrations" ? (
        <div className="tabs sub-tabs" role="tablist" aria-label="Settings sections">
          <button type="button" role="tab" aria-selected={tab === "settings"} className={tab === "settings" ? "tab active" : "tab"} onClick={() => chooseTab("settings")}>
            General
          </button>
          <button type="button" role="tab" aria-selected={tab === "integrations"} className={tab === "integrations" ? "tab active" : "tab"} onClick={() => chooseTab("integrations")}>
            Integrations
          </button>
        </div>
      ) : null}
      {tab === "settings" ? <GeneralSettings embedded /> : null}
      {tab === "integrations" ? <IntegrationsSection /> : null}
      {tab === "profile" ? (
        <div className="account-profile">
          <div className="panel profile-card">
            <span className="profile-initials">{initialsOf(user.name, user.email)}</span>
            <div>
              <h2>{profileHeading(user, profileLoad)}</h2>
              <p className="muted">{profileLoad === "failed" ? "Your profile could not be loaded. Try again later." : user.email}</p>
              <span className="pill">
                <Icon name="shield" size={14} /> {user.role || "Account"}
              </span>
            </div>
          </div>
          <div className="panel">
            <div className="tabs sub-tabs" role="tablist" aria-label="Profile details">
              <button type="button" role="tab" aria-selected={subTab === "personal"} className={subTab === "personal" ? "tab active" : "tab"} onClick={() => setSubTab("personal")}>
                Personal information
              </button>
              <button type="button" role="tab" aria-selected={subTab === "password"} className={subTab === "password" ? "tab active" : "tab"} onClick={() => setSubTab("password")}>
                Change password
              </button>
            </div>
            {subTab === "personal" ? (
              <form onSubmit={(e) => void saveProfile(e)}>
                <TextField label="Display name" value={displayName} onChange={(e) => setDisplayName(e.target.value)} />
                <TextField label="Email" value={user.email} readOnly disabled />
                {profileInfo ? <p className="form-info">{profileInfo}</p> : null}
                <Button type="submit" variant="primary">Save profile</Button>
              </form>
            ) : (
              <form onSubmit={(e) => void changePassword(e)}>
                <p className="muted">Use your current password to secure the account with a new one.</p>
                <TextField label="Current password" type="password" required autoComplete="current-password" value={currentPassword} onChange={(e) => setCurrentPassword(e.target.value)} />
                <TextField label="New password" type="password" required minLength={12} autoComplete="new-password" value={newPassword} onChange={(e) => setNewPassword(e.target.value)} />
                <TextField label="Confirm new password" type="password" required minLength={12} autoComplete="new-password" value={confirmation} onChange={(e) => setConfirmation(e.target.value)} />
                <p className="auth-hint">Minimum 12 characters, upper/lower case and a number.</p>
                {passwordError ? <p className="form-error">{passwordError}</p> : null}
                {passwordInfo ? <p className="form-info">{passwordInfo}</p> : null}
                <Button type="submit" variant="primary" busy={changingPassword} disabled={changingPassword}>
                  {changingPassword ? "Changing…" : "Change password"}
                </Button>
              </form>
            )}
          </div>
          <DataTable
            title="Active sessions"
            subtitle="Signed-in devices connected to this account."
            rows={sessions}
            columns={columns}
            rowKey={sessionKey(sessions)}
            searchableText={sessionSearchText}
            searchPlaceholder="Search sessions…"
            pageSizes={[5, 10, 20]}
            initialSort={{ id: "lastSeen", direction: "desc" }}
            empty={<p className="muted">No active sessions found.</p>}
          />
        </div>
      ) : null}
    </WorkspacePage>
  );
}
