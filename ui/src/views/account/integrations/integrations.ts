// The account's outside providers as the web service describes them (GET /integrations): each
// one's state, its non-secret settings, whether each secret is set, and the fields of its form.
// Secrets are written, never read back.
import { apiRequest } from "../../../service/api";

export type ProviderState = "not_configured" | "configured" | "connected" | "failing";

export interface ProviderField {
  name: string;
  label: string;
  kind: "text" | "url" | "email" | "integer" | "choice" | "secret";
  required: boolean;
  secret: boolean;
  default?: string;
  choices?: string[];
}

export interface ProviderEntry {
  provider: string;
  label: string;
  state: ProviderState;
  settings: Record<string, unknown>;
  secrets: Record<string, boolean>;
  lastError: string | null;
  stateAt: string | null;
  updatedAt: string | null;
  setupMessage: string;
  fields: ProviderField[];
}

export type ProviderForm = Record<string, string>;

export const STATE_LABELS: Record<ProviderState, string> = {
  not_configured: "Not configured",
  configured: "Configured",
  connected: "Connected",
  failing: "Failing",
};

function isRecord(value: unknown): value is Record<string, unknown> {
  return value !== null && typeof value === "object" && !Array.isArray(value);
}

export function entriesOf(answer: unknown): ProviderEntry[] {
  if (!isRecord(answer) || !Array.isArray(answer.providers)) return [];
  return answer.providers.filter(isRecord).map((p) => ({
    provider: String(p.provider ?? ""),
    label: String(p.label ?? p.provider ?? ""),
    state: (["not_configured", "configured", "connected", "failing"].includes(String(p.state))
      ? p.state
      : "not_configured") as ProviderState,
    settings: isRecord(p.settings) ? p.settings : {},
    secrets: isRecord(p.secrets) ? Object.fromEntries(Object.entries(p.secrets).map(([k, v]) => [k, v === true])) : {},
    lastError: typeof p.lastError === "string" ? p.lastError : null,
    stateAt: typeof p.stateAt === "string" ? p.stateAt : null,
    updatedAt: typeof p.updatedAt === "string" ? p.updatedAt : null,
    setupMessage: String(p.setupMessage ?? ""),
    fields: Array.isArray(p.fields) ? (p.fields.filter(isRecord) as unknown as ProviderField[]) : [],
  }));
}

// The form's starting values: stored settings, else the field's default; secrets always empty.
export function formOf(entry: ProviderEntry): ProviderForm {
  const form: ProviderForm = {};
  for (const field of entry.fields) {
    if (field.secret) {
      form[field.name] = "";
      continue;
    }
    const stored = entry.settings[field.name];
    form[field.name] = stored === undefined || stored === null ? field.default ?? "" : String(stored);
  }
  return form;
}

// The PUT body: every setting as typed (integers as numbers), and only the secrets the user
// typed, so an empty secret field keeps the stored one.
export function bodyOf(entry: ProviderEntry, form: ProviderForm): Record<string, unknown> {
  const body: Record<string, unknown> = {};
  for (const field of entry.fields) {
    const value = (form[field.name] ?? "").trim();
    if (field.secret) {
      if (form[field.name]) body[field.name] = form[field.name];
      continue;
    }
    if (value === "") continue;
    body[field.name] = field.kind === "integer" && /^-?\d+$/.test(value) ? Number(value) : value;
  }
  return body;
}

export async function loadProviders(): Promise<ProviderEntry[]> {
  return entriesOf(await apiRequest<unknown>("/integrations", { silentStatuses: [404] }));
}

export async function saveProvider(entry: ProviderEntry, form: ProviderForm): Promise<void> {
  await apiRequest(`/integrations/${encodeURIComponent(entry.provider)}`, {
    method: "PUT",
    body: JSON.stringify(bodyOf(entry, form)),
    silent: true,
  });
}

export async function testProvider(provider: string): Promise<{ ok: boolean; message: string }> {
  const answer = await apiRequest<unknown>(`/integrations/${encodeURIComponent(provider)}/test`, {
    method: "POST",
    silent: true,
  });
  return isRecord(answer)
    ? { ok: answer.ok === true, message: String(answer.message ?? "") }
    : { ok: false, message: "" };
}

export async function removeProvider(provider: string): Promise<void> {
  await apiRequest(`/integrations/${encodeURIComponent(provider)}`, { method: "DELETE", silent: true });
}
