// Pure helpers of the network and login settings: the scripted browser-login parser and the
// texts and classes the proxy, health and PAC rows show.

export type SessionAction =
  | { type: "fill"; selector?: string; value?: string }
  | { type: "click" | "waitFor"; selector?: string }
  | { type: "press"; selector?: string; key?: string }
  | { type: "navigate"; url?: string }
  | { type: "wait"; ms?: number };

// One action per line, pieces split at every "|" and trimmed. Values and URLs may themselves
// hold a "|", so everything after the fixed pieces is joined back. A blank type skips the line;
// an unknown type stops the parse with the 1-based line number (blank lines counted).
export function parseSessionActions(text: string): SessionAction[] {
  const actions: SessionAction[] = [];
  const lines = text.split(/\r?\n/);
  lines.forEach((line, index) => {
    const pieces = line.split("|").map((piece) => piece.trim());
    const [type = "", second, third] = pieces;
    if (type === "") return;
    const rest = (from: number) => (pieces.length > from ? pieces.slice(from).join("|") : undefined);
    const withSelector = <T extends object>(base: T): T => (second === undefined ? base : { ...base, selector: second });
    switch (type) {
      case "fill": {
        const value = rest(2);
        actions.push(value === undefined ? withSelector({ type }) : { ...withSelector({ type }), value });
        return;
      }
      case "click":
      case "waitFor":
        actions.push(withSelector({ type }));
        return;
      case "press":
        actions.push(third === undefined ? withSelector({ type }) : { ...withSelector({ type }), key: third });
        return;
      case "navigate": {
        const url = rest(1);
        actions.push(url === undefined ? { type } : { type, url });
        return;
      }
      case "wait":
        actions.push(second === undefined ? { type } : { type, ms: Number(second) });
        return;
      default:
        throw new Error(`Session action ${index + 1} uses unsupported type “${type}”.`);
    }
  });
  return actions;
}

// Login fields as the form shows them after loading a profile: one "name=value" per line.
export function loginFieldsText(fields: Record<string, unknown> | null | undefined): string {
  return Object.entries(fields ?? {})
    .map(([name, value]) => `${name}=${value === null || value === undefined ? "" : String(value)}`)
    .join("\n");
}

export type HealthClass = "health-good" | "health-warn" | "health-bad";

export function healthClass(successRate: number): HealthClass {
  if (successRate >= 90) return "health-good";
  if (successRate >= 60) return "health-warn";
  return "health-bad";
}

export interface ProxyHealthRow {
  proxy: string;
  attempts: number;
  successes: number;
  successRate: number;
  averageLatencyMs: number;
  lastStatus: number;
  lastError: string;
  updatedAt: string;
}

export function healthLine(row: ProxyHealthRow): string {
  return `${row.successes}/${row.attempts} successful · ${Math.round(row.averageLatencyMs)} ms avg`;
}

export function healthTooltip(row: ProxyHealthRow): string {
  return row.lastError !== "" ? row.lastError : `Last HTTP status: ${row.lastStatus}`;
}

export interface ProxyDiagnosticRow {
  proxy: string;
  reachable: boolean;
  status: number;
  latencyMs: number;
  error: string;
}

export function diagnosticLine(row: ProxyDiagnosticRow): string {
  return row.reachable ? `HTTP ${row.status} · ${row.latencyMs} ms` : row.error;
}

export interface PacResult {
  raw: string;
  proxies: string[];
  allowsDirect: boolean;
}

// The route after the raw answer: the proxies in order, and DIRECT last when the script allows it.
export function pacRoute(result: PacResult): string {
  const route = result.proxies.length > 0 ? result.proxies.join(" → ") : "No proxy";
  return result.allowsDirect ? `${route} → DIRECT fallback` : route;
}

function num(value: unknown): number {
  return typeof value === "number" && Number.isFinite(value) ? value : 0;
}

function text(value: unknown): string {
  return typeof value === "string" ? value : "";
}

// Answers of the core, read defensively so a missing member shows as empty rather than failing.
export function toHealthRow(value: Record<string, unknown>): ProxyHealthRow {
  return {
    proxy: text(value.proxy),
    attempts: num(value.attempts),
    successes: num(value.successes),
    successRate: num(value.successRate),
    averageLatencyMs: num(value.averageLatencyMs),
    lastStatus: num(value.lastStatus),
    lastError: text(value.lastError),
    updatedAt: text(value.updatedAt),
  };
}

export function toDiagnosticRow(value: Record<string, unknown>): ProxyDiagnosticRow {
  return {
    proxy: text(value.proxy),
    reachable: value.reachable === true,
    status: num(value.status),
    latencyMs: num(value.latencyMs),
    error: text(value.error),
  };
}

export function toPacResult(value: Record<string, unknown>): PacResult {
  return {
    raw: text(value.raw),
    proxies: Array.isArray(value.proxies) ? value.proxies.filter((p): p is string => typeof p === "string") : [],
    allowsDirect: value.allowsDirect === true,
  };
}
