// How the crawler reaches the site: the proxy pool with its test and health history, the PAC
// script with its test, saved authentication profiles, the form login, the scripted browser
// login that captures session cookies, and the raw Cookie header. The controls edit only the
// form's network options; the crawl applies them when it starts.
import { AlertTriangle, CheckCircle2, ExternalLink, Globe, Trash2 } from "lucide-react";
import { useCallback, useEffect, useState } from "react";
import { invoke, type JsonRecord } from "../../core/commands";
import { messageOf } from "../../core/commands";
import { Button, Field, IconButton, Select, TextAreaField, TextField, TextInput } from "../../kit";
import { parseLoginFields } from "../crawl/crawlOptions";
import {
  diagnosticLine,
  healthClass,
  healthLine,
  healthTooltip,
  loginFieldsText,
  pacRoute,
  parseSessionActions,
  toDiagnosticRow,
  toHealthRow,
  toPacResult,
  type PacResult,
  type ProxyDiagnosticRow,
  type ProxyHealthRow,
} from "./networkSettings";
import "./network-settings.css";

export interface NetworkFields {
  proxyUrl: string;
  pacScript: string;
  loginUrl: string;
  loginFields: string;
  cookies: string;
}

interface Props {
  projectId: string;
  startUrl: string;
  fields: NetworkFields;
  onChange: (patch: Partial<NetworkFields>) => void;
  setError: (message: string) => void;
}

interface Captured {
  finalUrl: string;
  cookieHeader: string;
  cookieCount: number;
  screenshotDataUrl: string | null;
}

const PROXY_PLACEHOLDER = "http://user:pass@proxy-1.example:8080\nsocks5h://user:pass@proxy-2.example:1080";
const PAC_PLACEHOLDER = `function FindProxyForURL(url, host) {
  if (dnsDomainIs(host, ".example.com")) return "DIRECT";
  return "PROXY proxy.example:8080; SOCKS5 socks.example:1080; DIRECT";
}`;
const ACTIONS_PLACEHOLDER = "fill | input[type=email] | user@example.com\nfill | input[type=password] | secret\nclick | button[type=submit]\nwaitFor | .dashboard";
const FIELDS_PLACEHOLDER = "email=user@example.com\npassword=secret";

export function NetworkSettings({ projectId, startUrl, fields, onChange, setError }: Props) {
  const [proxyRunning, setProxyRunning] = useState(false);
  const [diagnostics, setDiagnostics] = useState<ProxyDiagnosticRow[]>([]);
  const [health, setHealth] = useState<ProxyHealthRow[]>([]);
  const [pacRunning, setPacRunning] = useState(false);
  const [pac, setPac] = useState<PacResult | null>(null);
  const [profiles, setProfiles] = useState<JsonRecord[]>([]);
  const [profile, setProfile] = useState("");
  const [profileName, setProfileName] = useState("");
  const [actionsText, setActionsText] = useState("");
  const [capturing, setCapturing] = useState(false);
  const [captured, setCaptured] = useState<Captured | null>(null);

  const loadProfiles = useCallback(async () => {
    if (projectId === "") {
      setProfiles([]);
      return;
    }
    const list = await invoke("list_auth_profiles", { projectId });
    setProfiles(Array.isArray(list) ? list : []);
  }, [projectId]);

  useEffect(() => {
    let current = true;
    loadProfiles().catch((reason: unknown) => current && setError(messageOf(reason)));
    return () => {
      current = false;
    };
  }, [loadProfiles, setError]);

  const testProxies = async () => {
    setProxyRunning(true);
    setDiagnostics([]);
    setError("");
    try {
      const results = await invoke("diagnose_proxy_pool", { projectId, proxyUrls: fields.proxyUrl, targetUrl: startUrl });
      setDiagnostics((Array.isArray(results) ? (results as JsonRecord[]) : []).map(toDiagnosticRow));
      const list = await invoke("list_proxy_health", { projectId });
      setHealth((Array.isArray(list) ? list : []).map(toHealthRow));
    } catch (reason) {
      setError(messageOf(reason));
    } finally {
      setProxyRunning(false);
    }
  };

  const resetHealth = async () => {
    try {
      await invoke("clear_proxy_health", { projectId });
      setHealth([]);
    } catch (reason) {
      setError(messageOf(reason));
    }
  };

  const testPac = async () => {
    setPacRunning(true);
    setPac(null);
    setError("");
    try {
      setPac(toPacResult(await invoke("resolve_proxy_pac", { targetUrl: startUrl, pacScript: fields.pacScript, rendererUrl: null })));
    } catch (reason) {
      setError(messageOf(reason));
    } finally {
      setPacRunning(false);
    }
  };

  const saveProfile = async () => {
    const name = profileName.trim();
    try {
      await invoke("save_auth_profile", {
        profile: { projectId, name, loginUrl: fields.loginUrl, loginFields: parseLoginFields(fields.loginFields), cookies: fields.cookies },
      });
      setProfile(name);
      setProfileName("");
      await loadProfiles();
    } catch (reason) {
      setError(messageOf(reason));
    }
  };

  const chooseProfile = async (name: string) => {
    setProfile(name);
    if (name === "") return;
    try {
      const loaded = (await invoke("load_auth_profile", { projectId, name })) ?? {};
      onChange({
        loginUrl: typeof loaded.loginUrl === "string" ? loaded.loginUrl : "",
        cookies: typeof loaded.cookies === "string" ? loaded.cookies : "",
        loginFields: loginFieldsText(loaded.loginFields as Record<string, unknown> | undefined),
      });
    } catch (reason) {
      setError(messageOf(reason));
    }
  };

  const deleteProfile = async () => {
    try {
      await invoke("delete_auth_profile", { projectId, name: profile });
      setProfile("");
      await loadProfiles();
    } catch (reason) {
      setError(messageOf(reason));
    }
  };

  const capture = async () => {
    setCapturing(true);
    setCaptured(null);
    setError("");
    try {
      if (fields.loginUrl.trim() === "") throw new Error("Enter the browser login URL first.");
      const actions = parseSessionActions(actionsText);
      const answer = await invoke("capture_browser_session", { loginUrl: fields.loginUrl, actions, rendererUrl: null });
      const result: Captured = {
        finalUrl: typeof answer.finalUrl === "string" ? answer.finalUrl : "",
        cookieHeader: typeof answer.cookieHeader === "string" ? answer.cookieHeader : "",
        cookieCount: typeof answer.cookieCount === "number" ? answer.cookieCount : 0,
        screenshotDataUrl: typeof answer.screenshotDataUrl === "string" && answer.screenshotDataUrl !== "" ? answer.screenshotDataUrl : null,
      };
      setCaptured(result);
      // The captured cookies replace the form login, which would otherwise log in a second time.
      onChange({ cookies: result.cookieHeader, loginFields: "" });
    } catch (reason) {
      setError(messageOf(reason));
    } finally {
      setCapturing(false);
    }
  };

  const profileOptions = profiles.map((p) => {
    const name = typeof p.name === "string" ? p.name : "";
    const loginUrl = typeof p.loginUrl === "string" ? p.loginUrl : "";
    return { value: name, label: name, description: loginUrl || "Cookie session" };
  });

  return (
    <div className="network-settings">
      <TextAreaField
        label="HTTP(S) / SOCKS5 proxy URLs (rotated per request)"
        rows={3}
        autoComplete="off"
        placeholder={PROXY_PLACEHOLDER}
        value={fields.proxyUrl}
        onChange={(e) => onChange({ proxyUrl: e.target.value })}
      />

      <div className="proxy-diagnostics">
        <Button
          busy={proxyRunning}
          icon={<Globe size={14} />}
          disabled={proxyRunning || fields.proxyUrl.trim() === "" || startUrl.trim() === ""}
          onClick={() => void testProxies()}
        >
          {proxyRunning ? "Testing proxies…" : "Test proxy pool"}
        </Button>
        {diagnostics.map((row, index) => (
          <div key={`${row.proxy}-${index}`} className={row.reachable ? "proxy-ok" : "proxy-failed"}>
            {row.reachable ? <CheckCircle2 size={14} aria-hidden="true" /> : <AlertTriangle size={14} aria-hidden="true" />}
            <strong>{row.proxy}</strong> <span>{diagnosticLine(row)}</span>
          </div>
        ))}
        <small>Credentials are used for the test but never displayed in results.</small>
      </div>

      {health.length > 0 && (
        <div className="proxy-health-history">
          <header>
            <h4>Persistent health score</h4>
            <Button variant="ghost" small onClick={() => void resetHealth()}>Reset history</Button>
          </header>
          {health.map((row) => (
            <div key={row.proxy} className="proxy-health-row" title={healthTooltip(row)}>
              <span>{row.proxy}</span>
              <strong className={healthClass(row.successRate)}>{`${Math.round(row.successRate)}%`}</strong>
              <small>{healthLine(row)}</small>
            </div>
          ))}
        </div>
      )}

      <div className="pac-editor">
        <TextAreaField
          label="Proxy Auto-Config (PAC) script"
          note="Use PAC or the manual proxy pool above. PAC execution is isolated and limited to 2 seconds."
          rows={7}
          spellCheck={false}
          placeholder={PAC_PLACEHOLDER}
          value={fields.pacScript}
          onChange={(e) => {
            onChange({ pacScript: e.target.value });
            setPac(null);
          }}
        />
      </div>

      <div className="pac-preview">
        <Button busy={pacRunning} disabled={pacRunning || fields.pacScript.trim() === "" || startUrl.trim() === ""} onClick={() => void testPac()}>
          {pacRunning ? "Resolving PAC…" : "Test PAC for crawl URL"}
        </Button>
        {pac && (
          <div role="status">
            <strong>{pac.raw}</strong> <span>{pacRoute(pac)}</span>
          </div>
        )}
      </div>

      <Field
        className="auth-profile-manager"
        label="Saved authentication profile"
        note="Credentials and cookies are stored in the desktop keyring (Secret Service); SQLite keeps only the profile name and login URL."
      >
        <div className="auth-profile-row">
          <Select ariaLabel="Saved authentication profile" placeholder="Select a keyring profile" value={profile} options={profileOptions} onChange={(name) => void chooseProfile(name)} />
          <TextInput aria-label="New profile name" placeholder="New profile name" maxLength={80} value={profileName} onChange={(e) => setProfileName(e.target.value)} />
          <Button disabled={profileName.trim() === ""} onClick={() => void saveProfile()}>Save securely</Button>
          <IconButton label="Delete authentication profile" icon={<Trash2 size={14} />} disabled={profile === ""} onClick={() => void deleteProfile()} />
        </div>
      </Field>

      <TextField label="Form login URL" placeholder="https://example.com/login" value={fields.loginUrl} onChange={(e) => onChange({ loginUrl: e.target.value })} />

      <div className="browser-session-capture">
        <TextAreaField
          label="Multi-step browser login actions"
          note="One action per line: fill | selector | value, click | selector, press | selector | key, waitFor | selector, navigate | URL, or wait | milliseconds. Maximum 30 actions and 60 seconds."
          rows={7}
          spellCheck={false}
          autoComplete="off"
          placeholder={ACTIONS_PLACEHOLDER}
          value={actionsText}
          onChange={(e) => setActionsText(e.target.value)}
        />
        <Button
          busy={capturing}
          icon={<ExternalLink size={14} />}
          disabled={capturing || fields.loginUrl.trim() === "" || actionsText.trim() === ""}
          onClick={() => void capture()}
        >
          {capturing ? "Capturing session…" : "Run browser login & capture cookies"}
        </Button>
        {captured && (
          <div role="status">
            <CheckCircle2 size={14} aria-hidden="true" /> {`${captured.cookieCount} cookies captured · ${captured.finalUrl}`}
            {captured.screenshotDataUrl && (
              <details>
                <summary>Final authenticated browser state</summary>
                <img src={captured.screenshotDataUrl} alt="Final browser state after session capture" />
              </details>
            )}
          </div>
        )}
      </div>

      <TextField label="Cookie header" type="password" autoComplete="off" placeholder="session=…; consent=yes" value={fields.cookies} onChange={(e) => onChange({ cookies: e.target.value })} />

      <TextAreaField label="Form login fields" rows={3} placeholder={FIELDS_PLACEHOLDER} value={fields.loginFields} onChange={(e) => onChange({ loginFields: e.target.value })} />
    </div>
  );
}
