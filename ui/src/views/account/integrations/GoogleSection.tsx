import { useCallback, useEffect, useRef, useState } from "react";
import { messageOf, openUrl } from "../../../core/commands";
import { Button } from "../../../kit";
import { apiRequest } from "../../../service/api";
import { ProviderCard } from "./ProviderCard";
import type { ProviderEntry } from "./integrations";
import "./google.css";

type Service = "gsc" | "ga4";
interface GoogleStatus {
  gsc?: { connected?: boolean };
  ga4?: { connected?: boolean };
  configured?: boolean;
  redirectUri?: string;
  error?: string;
  // The e-mail address of the connected Google account ("" when Google named none).
  account?: string;
  // The consent this window started, answered in the browser and redeemed by this poll.
  consent?: { connected?: boolean; message?: string };
}

// What the window says of a redeemed consent: the Google account that was connected (so a wrong
// one is seen at once), or why it did not connect.
function consentLine(answer: GoogleStatus): { text: string; tone: "ok" | "error" } | undefined {
  if (!answer.consent) return undefined;
  if (!answer.consent.connected) return { text: answer.consent.message ?? "Google access was not granted. Connect again.", tone: "error" };
  return answer.account
    ? { text: `Google account ${answer.account} connected. If that is not your account, disconnect it and connect again.`, tone: "ok" }
    : { text: "Google account connected; Google did not name its e-mail address.", tone: "ok" };
}

const SERVICES: { service: Service; name: string }[] = [
  { service: "gsc", name: "Google Search Console" },
  { service: "ga4", name: "Google Analytics 4" },
];
const sleep = (ms: number) => new Promise((resolve) => window.setTimeout(resolve, ms));

// Google's place in Integrations: the OAuth client of the user's own Google Cloud project, how to
// make one, the connection of each service, connecting through the system browser and
// disconnecting.
export function GoogleSection({ entry, onChanged }: { entry: ProviderEntry; onChanged: () => void }) {
  const [status, setStatus] = useState<GoogleStatus | null>(null);
  const [line, setLine] = useState<{ text: string; tone: "ok" | "error" } | undefined>(undefined);
  const [waiting, setWaiting] = useState(false);
  const poll = useRef(0);
  const mounted = useRef(true);

  const load = useCallback(async () => {
    try {
      const answer = await apiRequest<GoogleStatus>("/integrations/google/status", { silent: true });
      if (!mounted.current) return;
      setStatus(answer ?? {});
      const said = consentLine(answer ?? {});
      if (said) setLine(said);
    } catch (reason) {
      if (mounted.current) setLine({ text: messageOf(reason), tone: "error" });
    }
  }, []);

  useEffect(() => {
    mounted.current = true;
    void load();
    return () => {
      mounted.current = false;
      poll.current += 1;
    };
  }, [load, entry.state, entry.updatedAt]);

  const configured = entry.state !== "not_configured";
  const connected = (service: Service) => status?.[service]?.connected === true;
  const redirect = status?.redirectUri ?? "http://127.0.0.1:18080/api/larkspan/integrations/google/callback";

  const connect = async () => {
    setLine(undefined);
    poll.current += 1;
    const generation = poll.current;
    try {
      const { url } = await apiRequest<{ url: string }>("/integrations/google/start?service=google");
      await openUrl(url);
    } catch (reason) {
      setLine({ text: messageOf(reason), tone: "error" });
      return;
    }
    setWaiting(true);
    setLine({ text: "Authorize Google access in the browser. This section updates when Google confirms it.", tone: "ok" });
    for (let attempt = 0; attempt < 60; attempt += 1) {
      await sleep(attempt === 0 ? 1_200 : 2_500);
      if (!mounted.current || generation !== poll.current) return;
      try {
        const answer = await apiRequest<GoogleStatus>("/integrations/google/status", { silent: true });
        if (!mounted.current || generation !== poll.current) return;
        setStatus(answer ?? {});
        const said = consentLine(answer ?? {});
        if (said) {
          setWaiting(false);
          setLine(said);
          if (answer?.consent?.connected) onChanged();
          return;
        }
      } catch {
        // One failed check is only one attempt.
      }
    }
    if (mounted.current && generation === poll.current) {
      setWaiting(false);
      setLine({ text: "Authorization is still pending. Finish the browser step, then reopen this section.", tone: "ok" });
    }
  };

  const disconnect = async (service: Service) => {
    setLine(undefined);
    try {
      await apiRequest(`/integrations/google/${service}`, { method: "DELETE" });
      await load();
      onChanged();
    } catch (reason) {
      setLine({ text: messageOf(reason), tone: "error" });
    }
  };

  return (
    <div className="google-section">
      <ProviderCard
        entry={entry}
        onChanged={onChanged}
        intro="Create an OAuth client of the type “Desktop app” in your own Google Cloud project and enter its client ID and secret here."
      />
      <section className="panel integration-card" aria-label="Google connection">
        <header className="integration-head">
          <h3>Google connection</h3>
        </header>
        <ol className="integration-intro">
          <li>In the Google Cloud console, enable the Search Console API, the Google Analytics Admin API and the Google Analytics Data API.</li>
          <li>Create an OAuth client ID of the type “Desktop app” and add your Google account as a test user of the consent screen.</li>
          <li>
            Save its client ID and secret above. Larkspan receives Google's answer at <code>{redirect}</code>; Desktop app clients accept
            this address without registering it, enter it as an authorized redirect URI if your client asks for one.
          </li>
          <li>Connect: one authorization covers Search Console and Analytics, read-only.</li>
        </ol>
        {status?.error ? (
          <p className="integration-error" role="status">
            Google refused the stored authorization: {status.error}. Connect again.
          </p>
        ) : null}
        <ul className="google-services">
          {SERVICES.map(({ service, name }) => (
            <li key={service}>
              <span>
                <strong>{name}</strong> · {connected(service) ? "Connected" : configured ? "Not connected" : "Not configured"}
              </span>
              {connected(service) ? (
                <Button small variant="ghost" onClick={() => void disconnect(service)}>
                  Disconnect
                </Button>
              ) : null}
            </li>
          ))}
        </ul>
        {status?.account && (connected("gsc") || connected("ga4")) ? (
          <p className="integration-note">
            Connected Google account: <strong>{status.account}</strong>
          </p>
        ) : null}
        <div className="integration-actions">
          <Button variant="primary" busy={waiting} disabled={!configured || waiting} onClick={() => void connect()}>
            {connected("gsc") || connected("ga4") ? "Reconnect Google account" : "Connect Google account"}
          </Button>
        </div>
        {!configured ? <p className="integration-note">Save the OAuth client first.</p> : null}
        {line ? (
          <p className={line.tone === "ok" ? "integration-note" : "integration-error"} role="status">
            {line.text}
          </p>
        ) : null}
      </section>
    </div>
  );
}
