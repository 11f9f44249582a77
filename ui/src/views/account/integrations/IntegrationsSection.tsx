import { useCallback, useEffect, useState } from "react";
import { messageOf } from "../../../core/commands";
import { GoogleSection } from "./GoogleSection";
import { ProviderCard } from "./ProviderCard";
import { loadProviders, type ProviderEntry } from "./integrations";

const INTROS: Record<string, string> = {
  search: "An HTTP JSON search-results API: its endpoint address and your API key.",
  ai: "Any OpenAI-compatible chat-completions server: a hosted one, or a model server on this computer (for example http://127.0.0.1:11434/v1).",
  feed: "The public search-status incidents feed the Algorithm Monitor reads.",
  "expired-domains": "The CSV or JSON address of your marketplace export; put {page} in the address to read several pages.",
  smtp: "The mail server for password resets, support messages and alerts. Without TLS only a server on this computer is accepted.",
  wordpress: "Your WordPress site and an application password (Users → Profile → Application Passwords).",
  ...Object.fromEntries(
    ["perplexity", "gemini", "claude", "copilot"].map((name) => [
      `assistant-${name}`,
      `The OpenAI-compatible chat-completions server AI Visibility asks as “${name}”: its maker's compatible endpoint, or a model server on this computer. Until it is set up, ${name} is not asked.`,
    ]),
  ),
};

// Settings → Integrations: every outside provider this installation can use, set up per account.
export function IntegrationsSection() {
  const [entries, setEntries] = useState<ProviderEntry[] | undefined>(undefined);
  const [error, setError] = useState("");
  const reload = useCallback(() => {
    loadProviders()
      .then((list) => {
        setEntries(list);
        setError("");
      })
      .catch((reason) => setError(messageOf(reason)));
  }, []);
  useEffect(reload, [reload]);

  if (error) return <p className="integration-error">{error}</p>;
  if (!entries) return <p className="integration-note">Loading integrations…</p>;
  return (
    <div className="integrations" aria-label="Integrations">
      <p className="integration-intro">
        Data that only an outside service has comes from the providers you set up here. Keys and passwords are stored
        encrypted and are never shown again.
      </p>
      {entries.map((entry) =>
        entry.provider === "google" ? (
          <GoogleSection key={entry.provider} entry={entry} onChanged={reload} />
        ) : (
          <ProviderCard key={entry.provider} entry={entry} onChanged={reload} intro={INTROS[entry.provider]} />
        ),
      )}
    </div>
  );
}
