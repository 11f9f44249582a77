import { useCallback, useEffect, useRef, useState } from "react";
import { useEscape, useFindShortcut } from "../kit";
import { apiRequest, checkServiceHealth } from "../service/api";
import { NoticeBar } from "./NoticeBar";
import { NotificationsPanel } from "./NotificationsPanel";
import { showNotice } from "./notices";
import { Icon, Logo } from "./icons";
import { OnboardingGate } from "./OnboardingGate";
import { ScheduleRunner } from "../automation/ScheduleRunner";
import { ProjectSwitcher } from "./ProjectSwitcher";
import { UpdateControl } from "./UpdateControl";
import { ViewContent } from "./ViewContent";
import { NAV_GROUPS } from "./views";
import {
  PROJECT_DELETED_EVENT,
  loadProjectsAndSelection,
  selectProject,
  sendProjectChange,
  syncGoogleProperties,
  type Project,
} from "./projects";

interface Props {
  activeView: string;
  loading: boolean;
  navigate: (view: string) => void;
  signOut: () => void;
  mobileNavOpen: boolean;
  setMobileNavOpen: (open: boolean) => void;
}

type ServiceStatus = "checking" | "online" | "offline";
const STATUS_TEXT: Record<ServiceStatus, string> = { checking: "Checking", online: "Online", offline: "Offline" };

// Whether the local web service answers. The service runs on this machine, so the browser's
// idea of being online says nothing about it; a change of network only prompts an early probe.
function useServiceStatus(): ServiceStatus {
  const [status, setStatus] = useState<ServiceStatus>("checking");
  useEffect(() => {
    let mounted = true;
    const probe = () => {
      void checkServiceHealth().then((healthy) => {
        if (mounted) setStatus(healthy ? "online" : "offline");
      });
    };
    probe();
    const timer = window.setInterval(probe, 10_000);
    window.addEventListener("offline", probe);
    window.addEventListener("online", probe);
    return () => {
      mounted = false;
      window.clearInterval(timer);
      window.removeEventListener("offline", probe);
      window.removeEventListener("online", probe);
    };
  }, []);
  return status;
}

// Everything around the active view. It stays mounted across view switches, so the top bar's
// timers, the shown notice and the project list survive navigation.
export function Shell({ activeView, loading, navigate, signOut, mobileNavOpen, setMobileNavOpen }: Props) {
  const [projects, setProjects] = useState<Project[]>([]);
  const [selectedProjectId, setSelectedProjectId] = useState("");
  const [projectsLoading, setProjectsLoading] = useState(true);
  const [gateActive, setGateActive] = useState(true);
  const [gateGeneration, setGateGeneration] = useState(0);
  const [accountMenuOpen, setAccountMenuOpen] = useState(false);
  const status = useServiceStatus();
  useEscape(() => setAccountMenuOpen(false), accountMenuOpen);
  useEscape(() => setMobileNavOpen(false), mobileNavOpen);
  useFindShortcut();
  const mounted = useRef(true);

  const loadProjects = useCallback((force: boolean) => {
    setProjectsLoading(true);
    loadProjectsAndSelection(force)
      .then(({ projects: list, selected }) => {
        if (!mounted.current) return;
        setProjects(list);
        setSelectedProjectId(selected);
        if (selected) syncGoogleProperties(selected).catch(() => undefined);
      })
      .catch(() => {
        if (mounted.current) setProjects([]);
      })
      .finally(() => {
        if (mounted.current) setProjectsLoading(false);
      });
  }, []);

  useEffect(() => {
    mounted.current = true;
    loadProjects(false);
    const onDeleted = () => {
      setGateActive(true);
      setGateGeneration((g) => g + 1);
      loadProjects(true);
    };
    window.addEventListener(PROJECT_DELETED_EVENT, onDeleted);
    return () => {
      mounted.current = false;
      window.removeEventListener(PROJECT_DELETED_EVENT, onDeleted);
    };
  }, [loadProjects]);

  // The setup wizard creates and selects the first project behind the shell's back: once it is
  // out of the way, the switcher and the views read the list and the selection again.
  const gateWasActive = useRef(false);
  useEffect(() => {
    if (gateActive) gateWasActive.current = true;
    else if (gateWasActive.current) {
      gateWasActive.current = false;
      loadProjects(true);
    }
  }, [gateActive, loadProjects]);

  const chooseProject = useCallback((projectId: string) => {
    selectProject(projectId)
      .then(() => {
        if (!mounted.current) return;
        setSelectedProjectId(projectId);
        sendProjectChange(projectId);
      })
      // The web-service client has already told the user about its own failures; a refused
      // core command would otherwise go unseen.
      .catch((reason: unknown) => {
        if (typeof reason === "string") showNotice(reason, "error");
      });
  }, []);

  // The Projects view tells the shell about projects it created or edited, so the switcher
  // offers them without a reload; a selection that left the list is cleared.
  const followProjectList = useCallback((list: Project[]) => {
    setProjects(list);
    setSelectedProjectId((current) => (list.some((p) => String(p.id) === current) ? current : ""));
  }, []);

  const go = (view: string) => {
    setMobileNavOpen(false);
    navigate(view);
  };

  const hidden = gateActive ? { inert: true, "aria-hidden": true as const } : {};

  return (
    <div className={mobileNavOpen ? "app-shell nav-open" : "app-shell"}>
      <OnboardingGate key={gateGeneration} navigate={navigate} activeView={activeView} onActiveChange={setGateActive} />
      {gateActive ? null : <ScheduleRunner />}
      <aside className="sidebar" {...hidden}>
        <div className="brand">
          <Logo />
          <div>
            <div className="brand-name">Larkspan</div>
            <div className="brand-caption">SEO intelligence</div>
          </div>
          <button type="button" className="icon-button nav-close" aria-label="Close navigation" onClick={() => setMobileNavOpen(false)}>
            <Icon name="close" />
          </button>
        </div>
        <nav className="nav">
          {NAV_GROUPS.map((group) => (
            <div className="nav-group" key={group.title}>
              <p className="nav-title">{group.title}</p>
              {group.items.map((item) => (
                <button
                  type="button"
                  key={item.name}
                  className={item.name === activeView ? "nav-item active" : "nav-item"}
                  aria-current={item.name === activeView ? "page" : undefined}
                  onClick={() => go(item.name)}
                >
                  <Icon name={item.icon} />
                  <span>{item.name}</span>
                </button>
              ))}
            </div>
          ))}
        </nav>
        <div className="account-foot">
          <button type="button" className="account-button" aria-label="Open account menu" aria-expanded={accountMenuOpen} onClick={() => setAccountMenuOpen((v) => !v)}>
            <Icon name="person" />
            <span>Account</span>
          </button>
          {accountMenuOpen ? (
            <div className="account-menu" role="menu">
              <button type="button" role="menuitem" onClick={() => { setAccountMenuOpen(false); go("Profile"); }}>
                <Icon name="person" /> Profile
              </button>
              <button type="button" role="menuitem" onClick={() => { setAccountMenuOpen(false); go("Settings"); }}>
                <Icon name="gear" /> Settings
              </button>
              <button
                type="button"
                role="menuitem"
                onClick={() => {
                  setAccountMenuOpen(false);
                  apiRequest("/auth/logout", { method: "POST", silent: true }).catch(() => undefined);
                  signOut();
                }}
              >
                <Icon name="logout" /> Sign out
              </button>
            </div>
          ) : null}
        </div>
      </aside>
      <div className="content-wrapper" {...hidden}>
        <header className="top-bar">
          <button type="button" className="icon-button mobile-menu" aria-label="Open navigation" onClick={() => setMobileNavOpen(true)}>
            <Icon name="menu" />
          </button>
          <ProjectSwitcher
            projects={projects}
            selectedProjectId={selectedProjectId}
            loading={projectsLoading}
            onSelect={chooseProject}
          />
          <div className="top-actions">
            <NotificationsPanel onNavigate={navigate} />
            <span className={`status-badge ${status}`} title="Larkspan API status">
              <span className="status-dot" aria-hidden="true" />
              {STATUS_TEXT[status]}
            </span>
            <UpdateControl />
            <button type="button" className="icon-button" aria-label="Help" onClick={() => navigate("Help")}>
              <Icon name="help" />
            </button>
          </div>
        </header>
        <NoticeBar />
        <div className="content-area" key={selectedProjectId}>
          <ViewContent
            view={activeView}
            loading={loading}
            navigate={navigate}
            signOut={signOut}
            onProjectListChange={followProjectList}
          />
        </div>
      </div>
      {mobileNavOpen ? <div className="scrim" onClick={() => setMobileNavOpen(false)} /> : null}
    </div>
  );
}
