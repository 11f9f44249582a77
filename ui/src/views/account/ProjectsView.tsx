import { useCallback, useEffect, useRef, useState, type FormEvent } from "react";
import { invoke, openUrl } from "../../core/commands";
import { messageOf } from "../../core/commands";
import { Button, IconButton, Modal, Select, Switch, TextField, TextInput, formatDateTime, localOriginOf, validateWebsiteUrl } from "../../kit";
import { Icon, Spinner } from "../../frame/icons";
import { clearProjectLocalData } from "../../data/storage";
import {
  PROJECT_CHANGE_EVENT,
  PROJECT_DELETED_EVENT,
  exportSettingsOf,
  fetchProjects,
  googlePropertiesOf,
  projectInitials,
  type Project,
} from "../../frame/projects";
import { apiRequest } from "../../service/api";
import { errorMessage } from "../signin/messages";
import {
  hasProjectWithHost,
  nextSelection,
  projectSetupStatus,
  propertyOptions,
  setupFrom,
  type PropertyOption,
  type SetupStatus,
} from "./projectsLogic";

interface Props {
  embedded?: boolean;
  onListChange?: (projects: Project[]) => void;
}

type Service = "gsc" | "ga4";
const SERVICES: { service: Service; name: string; property: "gscProperty" | "ga4Property" }[] = [
  { service: "gsc", name: "Google Search Console", property: "gscProperty" },
  { service: "ga4", name: "Google Analytics 4", property: "ga4Property" },
];

interface GoogleStatus {
  gsc: { connected: boolean };
  ga4: { connected: boolean };
}

interface Editing {
  project: Project;
  saveToDirectory: boolean;
  directory: string;
  gscProperty: string;
  ga4Property: string;
  status: GoogleStatus;
}

const NOT_CONNECTED: GoogleStatus = { gsc: { connected: false }, ga4: { connected: false } };
const sleep = (ms: number) => new Promise((resolve) => window.setTimeout(resolve, ms));

function nameError(name: string): string {
  return name.trim() ? "" : "Project name is required.";
}

function urlError(url: string): string {
  if (!url.trim()) return "Website URL is required.";
  const checked = validateWebsiteUrl(url);
  return checked.ok ? "" : checked.error;
}

const LOCAL_SITE_NOTE = "This site is on your own machine or network: only this computer or network can reach it.";

// The note under a valid website URL whose host only this machine or network can reach.
function localSiteNote(url: string): string | undefined {
  const checked = validateWebsiteUrl(url);
  if (!checked.ok || localOriginOf(checked.value) === null) return undefined;
  return LOCAL_SITE_NOTE;
}

export function ProjectsView({ embedded = false, onListChange }: Props) {
  const [projects, setProjectsState] = useState<Project[]>([]);
  const [statuses, setStatuses] = useState<Record<string, SetupStatus>>({});
  const [error, setError] = useState("");
  const [adding, setAdding] = useState(false);
  const [newName, setNewName] = useState("");
  const [newUrl, setNewUrl] = useState("");
  const [touched, setTouched] = useState({ name: false, url: false });
  const [editing, setEditing] = useState<Editing | undefined>(undefined);
  const [options, setOptions] = useState<Record<Service, PropertyOption[]>>({ gsc: [], ga4: [] });
  const [optionsLoading, setOptionsLoading] = useState<Record<Service, boolean>>({ gsc: false, ga4: false });
  const [saving, setSaving] = useState(false);
  const [confirming, setConfirming] = useState<Project | undefined>(undefined);
  const [deletingId, setDeletingId] = useState<string | undefined>(undefined);
  const mounted = useRef(true);
  const listGeneration = useRef(0);

  const setProjects = useCallback(
    (list: Project[], tellShell: boolean) => {
      setProjectsState(list);
      if (tellShell) onListChange?.(list);
    },
    [onListChange],
  );

  useEffect(() => {
    mounted.current = true;
    fetchProjects()
      .then((list) => mounted.current && setProjects(Array.isArray(list) ? list : [], false))
      .catch((reason: unknown) => mounted.current && setError(errorMessage(reason, "Could not load projects")));
    return () => {
      mounted.current = false;
    };
  }, [setProjects]);

  useEffect(() => {
    const generation = ++listGeneration.current;
    void Promise.all(projects.map((p) => projectSetupStatus(p.id))).then((all) => {
      if (!mounted.current || generation !== listGeneration.current) return;
      const next: Record<string, SetupStatus> = {};
      projects.forEach((p, i) => {
        const status = all[i];
        if (status) next[String(p.id)] = status;
      });
      setStatuses(next);
    });
  }, [projects]);

  // ---- creation
  const closeAdd = () => {
    setAdding(false);
    setTouched({ name: false, url: false });
  };

  const create = async (event: FormEvent) => {
    event.preventDefault();
    setTouched({ name: true, url: true });
    setError("");
    if (nameError(newName) || urlError(newUrl)) return;
    const checked = validateWebsiteUrl(newUrl);
    if (!checked.ok) return;
    if (hasProjectWithHost(projects, checked.value)) {
      setError("A project with this website URL already exists in your account");
      return;
    }
    try {
      const created = await apiRequest<Project>("/projects", {
        method: "POST",
        body: JSON.stringify({ name: newName, domain: checked.value, language: "English", market: "Global" }),
      });
      if (!mounted.current) return;
      setProjects([...projects, created], true);
      setAdding(false);
      setNewName("");
      setNewUrl("");
      setTouched({ name: false, url: false });
    } catch (reason) {
      if (mounted.current) setError(errorMessage(reason, "Could not create project"));
    }
  };

  // ---- settings
  const loadOptions = useCallback(async (service: Service) => {
    setOptionsLoading((o) => ({ ...o, [service]: true }));
    try {
      const answer = await apiRequest(`/integrations/google/properties?service=${service}`);
      if (mounted.current) setOptions((o) => ({ ...o, [service]: propertyOptions(service, answer) }));
    } catch (reason) {
      if (mounted.current) setError(errorMessage(reason, "Could not load Google properties"));
    } finally {
      if (mounted.current) setOptionsLoading((o) => ({ ...o, [service]: false }));
    }
  }, []);

  const applyStatus = useCallback(
    (status: GoogleStatus) => {
      setEditing((e) => (e ? { ...e, status } : e));
      for (const { service } of SERVICES) if (status[service]?.connected) void loadOptions(service);
    },
    [loadOptions],
  );

  const openSettings = async (project: Project) => {
    setError("");
    const id = String(project.id);
    try {
      const [exportSettings, properties, status] = await Promise.all([
        invoke("load_project_export_settings", { projectId: id }).then(exportSettingsOf),
        invoke("load_project_google_properties", { projectId: id }).then(googlePropertiesOf),
        apiRequest<GoogleStatus>("/integrations/google/status"),
      ]);
      if (!mounted.current) return;
      const known = { ...NOT_CONNECTED, ...(status ?? {}) };
      setOptions({ gsc: [], ga4: [] });
      setEditing({
        project: { ...project },
        saveToDirectory: exportSettings.saveToDirectory,
        directory: exportSettings.directory,
        gscProperty: properties.gscProperty,
        ga4Property: properties.ga4Property,
        status: known,
      });
      for (const { service } of SERVICES) if (known[service]?.connected) void loadOptions(service);
    } catch (reason) {
      setError(errorMessage(reason, messageOf(reason)));
    }
  };

  const connectGoogle = async () => {
    try {
      const { url } = await apiRequest<{ url: string }>("/integrations/google/start?service=google");
      await openUrl(url);
      for (let poll = 0; poll < 60; poll += 1) {
        await sleep(poll === 0 ? 1_200 : 2_500);
        const status = await apiRequest<GoogleStatus>("/integrations/google/status");
        if (!mounted.current) return;
        applyStatus({ ...NOT_CONNECTED, ...status });
        if (status?.gsc?.connected && status?.ga4?.connected) return;
      }
    } catch (reason) {
      if (mounted.current) setError(errorMessage(reason, "Could not start Google authorization"));
    }
  };

  const disconnect = async (service: Service, property: "gscProperty" | "ga4Property") => {
    try {
      await apiRequest(`/integrations/google/${service}`, { method: "DELETE" });
      setOptions((o) => ({ ...o, [service]: [] }));
      setEditing((e) => (e ? { ...e, [property]: "", status: { ...e.status, [service]: { connected: false } } } : e));
    } catch (reason) {
      setError(errorMessage(reason, "Could not disconnect Google account"));
    }
  };

  const chooseFolder = async () => {
    if (!editing) return;
    try {
      const folder = await invoke("choose_export_directory", { current: editing.directory });
      if (folder) setEditing((e) => (e ? { ...e, directory: folder } : e));
    } catch (reason) {
      setError(messageOf(reason));
    }
  };

  const saveSettings = async (event: FormEvent) => {
    event.preventDefault();
    if (!editing || saving) return;
    const checked = validateWebsiteUrl(editing.project.domain);
    if (!checked.ok) {
      setError(checked.error);
      return;
    }
    setSaving(true);
    setError("");
    const id = String(editing.project.id);
    try {
      const stored = await apiRequest<Project>(`/projects/${encodeURIComponent(id)}`, {
        method: "PUT",
        body: JSON.stringify({ ...editing.project, domain: checked.value }),
      });
      setProjects(
        projects.map((p) => (String(p.id) === id ? stored : p)),
        true,
      );
      await invoke("save_project_export_settings", {
        projectId: id,
        saveToDirectory: editing.saveToDirectory,
        directory: editing.directory,
      });
      await invoke("save_project_google_properties", {
        projectId: id,
        gscProperty: editing.gscProperty,
        ga4Property: editing.ga4Property,
      });
      setStatuses((s) => ({ ...s, [id]: setupFrom(editing.gscProperty, editing.ga4Property) }));
      setEditing(undefined);
    } catch (reason) {
      setError(errorMessage(reason, messageOf(reason)));
    } finally {
      setSaving(false);
    }
  };

  // ---- deletion
  const remove = async (project: Project) => {
    if (deletingId !== undefined) return;
    const id = String(project.id);
    setError("");
    setDeletingId(id);
    try {
      await apiRequest(`/projects/${encodeURIComponent(id)}`, { method: "DELETE" });
      let localFailure = "";
      try {
        await invoke("delete_project_data", { projectId: id });
      } catch (reason) {
        localFailure = messageOf(reason);
      }
      clearProjectLocalData(id);
      const remaining = projects.filter((p) => String(p.id) !== id);
      const selected = await invoke("load_selected_project", {}).catch(() => "");
      const next = nextSelection(remaining, selected ?? "", id);
      await invoke("save_selected_project", { projectId: next });
      setProjects(remaining, false);
      setConfirming(undefined);
      window.dispatchEvent(new CustomEvent(PROJECT_DELETED_EVENT, { detail: { projectId: id, nextProjectId: next } }));
      window.dispatchEvent(new CustomEvent(PROJECT_CHANGE_EVENT, { detail: { projectId: next } }));
      if (localFailure) setError(`Project was deleted, but some local data could not be removed: ${localFailure}`);
    } catch (reason) {
      setError(errorMessage(reason, "Could not delete project"));
    } finally {
      setDeletingId(undefined);
    }
  };

  const nameProblem = touched.name ? nameError(newName) : "";
  const urlProblem = touched.url ? urlError(newUrl) : "";
  const edit = (patch: Partial<Editing>) => setEditing((e) => (e ? { ...e, ...patch } : e));
  const editProject = (patch: Partial<Project>) => setEditing((e) => (e ? { ...e, project: { ...e.project, ...patch } } : e));
  const anyConnected = editing ? editing.status.gsc?.connected || editing.status.ga4?.connected : false;

  return (
    <section className={embedded ? "projects-view embedded" : "projects-view"}>
      <div className="panel section-head">
        <div>
          <h2>Projects</h2>
          <p className="muted">Manage the websites available in your SEO workspace.</p>
        </div>
        <Button variant="primary" icon={<Icon name="plus" />} onClick={() => setAdding(true)}>
          Add project
        </Button>
      </div>
      {error ? <p className="form-error view-error">{error}</p> : null}
      <div className="project-cards">
        {projects.map((project) => {
          const id = String(project.id);
          const status = statuses[id];
          return (
            <article className="panel project-card" key={id}>
              <div className="project-card-head">
                <span className="project-mark">{projectInitials(project.name)}</span>
                <div>
                  <h3>{project.name}</h3>
                  <a
                    href={project.domain}
                    onClick={(e) => {
                      e.preventDefault();
                      openUrl(project.domain).catch(() => undefined);
                    }}
                  >
                    {project.domain} <Icon name="link" size={12} />
                  </a>
                  <p className="muted">
                    {project.language} · {project.market}
                  </p>
                </div>
              </div>
              <div className="setup-block">
                <div className="setup-head">
                  <span>
                    {status?.configured ? (
                      <>
                        <Icon name="check" size={14} /> Google configured
                      </>
                    ) : (
                      "Google setup"
                    )}
                  </span>
                  <span>{status ? `${status.completed}/${status.total}` : "Checking…"}</span>
                </div>
                <div
                  className="usage-bar"
                  role="progressbar"
                  aria-label={`Google setup for ${project.name}`}
                  aria-valuemin={0}
                  aria-valuemax={2}
                  aria-valuenow={status?.completed ?? 0}
                >
                  <span style={{ width: `${((status?.completed ?? 0) / 2) * 100}%` }} />
                </div>
                <div className="chips">
                  <span className={status?.gsc ? "chip ready" : "chip"}>GSC</span>
                  <span className={status?.ga4 ? "chip ready" : "chip"}>GA4</span>
                </div>
              </div>
              <dl className="project-dates">
                <dt>Created</dt>
                <dd>{formatDateTime(project.createdAt)}</dd>
                <dt>Updated</dt>
                <dd>{formatDateTime(project.updatedAt)}</dd>
              </dl>
              <div className="project-actions">
                <Button icon={<Icon name="gear" />} aria-label={`Configure ${project.name}`} onClick={() => void openSettings(project)}>
                  Project settings
                </Button>
                <Button
                  variant="danger"
                  busy={deletingId === id}
                  icon={<Icon name="trash" />}
                  aria-label={`Delete ${project.name}`}
                  disabled={deletingId !== undefined}
                  onClick={() => setConfirming(project)}
                >
                  Delete project
                </Button>
              </div>
            </article>
          );
        })}
      </div>

      {adding ? (
        <Modal title="Add a website" close={closeAdd}>
          <form className="modal-form" onSubmit={(e) => void create(e)}>
            <TextField
                label="Project name"
                error={nameProblem || undefined}
                placeholder="My website"
                value={newName}
                onChange={(e) => {
                  setNewName(e.target.value);
                  setTouched((t) => ({ ...t, name: true }));
                }}
                onBlur={() => setTouched((t) => ({ ...t, name: true }))}
              />
            <TextField
                label="Website URL"
                error={urlProblem || undefined}
                note={urlProblem ? undefined : localSiteNote(newUrl)}
                placeholder="https://example.com"
                inputMode="url"
                autoCapitalize="none"
                autoCorrect="off"
                spellCheck={false}
                value={newUrl}
                onChange={(e) => {
                  setNewUrl(e.target.value.toLowerCase());
                  setTouched((t) => ({ ...t, url: true }));
                }}
                onBlur={() => setTouched((t) => ({ ...t, url: true }))}
              />
            {error ? <p className="form-error">{error}</p> : null}
            <Button type="submit" variant="primary" disabled={Boolean(nameProblem || urlProblem)}>
              Create project
            </Button>
          </form>
        </Modal>
      ) : null}

      {editing ? (
        <Modal title={`${editing.project.name} settings`} close={() => setEditing(undefined)} className="modal-wide">
          <form className="settings-modal" onSubmit={(e) => void saveSettings(e)}>
            <div className="settings-column">
              <div className="project-card-head">
                <span className="project-mark">{projectInitials(editing.project.name)}</span>
                <div>
                  <h3>{editing.project.name}</h3>
                  <p className="muted">Created {formatDateTime(editing.project.createdAt)}</p>
                  <p className="muted">Updated {formatDateTime(editing.project.updatedAt)}</p>
                </div>
              </div>
              <TextField label="Project name" required value={editing.project.name} onChange={(e) => editProject({ name: e.target.value })} />
              <TextField
                label="Website URL"
                required
                note={localSiteNote(editing.project.domain)}
                value={editing.project.domain}
                onChange={(e) => editProject({ domain: e.target.value.toLowerCase() })}
              />
              <TextField label="Language" required value={editing.project.language} onChange={(e) => editProject({ language: e.target.value })} />
              <TextField label="Market" required value={editing.project.market} onChange={(e) => editProject({ market: e.target.value })} />
              <h4>Exports</h4>
              <Switch
                label="Save exports directly to a folder"
                stateText={editing.saveToDirectory ? "Yes" : "No"}
                checked={editing.saveToDirectory}
                onChange={(saveToDirectory) => edit({ saveToDirectory })}
              />
              <p className="muted">
                Off downloads files through the application. On saves every CSV, XLS, JSON or HTML export in the selected folder.
              </p>
              {editing.saveToDirectory ? (
                <div className="field">
                  <span>Export directory</span>
                  <div className="field-row">
                    <TextInput readOnly required aria-label="Export directory" placeholder="Choose a folder" value={editing.directory} />
                    <Button onClick={() => void chooseFolder()}>Choose folder</Button>
                  </div>
                  <p className="muted">System folder picker. This location is stored only for this project.</p>
                </div>
              ) : null}
            </div>
            <div className="settings-column">
              <h4>Google integrations</h4>
              <p className="muted">Connect Google once, then choose the Search Console and Analytics properties used only by this project.</p>
              <Button onClick={() => void connectGoogle()}>{anyConnected ? "Reconnect Google" : "Connect Google"}</Button>
              {SERVICES.map(({ service, name, property }) => {
                const connected = editing.status[service]?.connected === true;
                return (
                  <div className="google-row" key={service}>
                    <strong>{name}</strong>
                    <span className={connected ? "pill pill-current" : "pill"}>{connected ? "Connected" : "Not connected"}</span>
                    {connected ? (
                      <div className="field-row">
                        <Select
                          value={editing[property]}
                          options={options[service]}
                          ariaLabel={`${name} property`}
                          placeholder={optionsLoading[service] ? "Loading properties…" : "Select property"}
                          disabled={optionsLoading[service]}
                          onChange={(value) => edit({ [property]: value })}
                        />
                        <IconButton label="Disconnect" icon={<Icon name="close" />} onClick={() => void disconnect(service, property)} />
                      </div>
                    ) : (
                      <p className="muted">Connect Google to select a property.</p>
                    )}
                  </div>
                );
              })}
            </div>
            {error ? <p className="form-error">{error}</p> : null}
            <Button type="submit" variant="primary" busy={saving} disabled={saving}>
              {saving ? "Saving…" : "Save project settings"}
            </Button>
          </form>
        </Modal>
      ) : null}

      {confirming ? (
        <Modal title="Delete project?" close={() => setConfirming(undefined)}>
          <p>
            <strong>{confirming.name}</strong>
          </p>
          <p className="muted">{confirming.domain}</p>
          <p>
            This permanently removes reports, crawls, monitoring, Lighthouse data and all related local and server data. This action
            cannot be undone.
          </p>
          <div className="modal-actions">
            <Button onClick={() => setConfirming(undefined)}>Cancel</Button>
            <Button variant="danger" disabled={deletingId !== undefined} onClick={() => void remove(confirming)}>
              Delete permanently
            </Button>
          </div>
        </Modal>
      ) : null}

      {deletingId !== undefined ? (
        <div className="blocking-overlay" role="alert" aria-live="assertive">
          <Spinner />
          <strong>Deleting project</strong>
          <p>Removing crawls, reports, monitoring, Lighthouse results and all related local and server data…</p>
        </div>
      ) : null}
    </section>
  );
}
