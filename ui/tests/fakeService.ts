// A stand-in web service for component tests: routes "METHOD /path" to handlers and records
// every request, so a test can say which calls were (not) made.
import { vi } from "vitest";

export interface SentRequest {
  method: string;
  path: string;
  body: unknown;
}

type Handler = (body: unknown, path: string) => { status: number; body?: unknown } | Promise<{ status: number; body?: unknown }>;

// The text of a Blob (jsdom's has no text()).
export function blobText(blob: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.onerror = () => reject(reader.error);
    reader.readAsText(blob);
  });
}

export function fakeService(routes: Record<string, Handler>) {
  const sent: SentRequest[] = [];
  const fetchMock = vi.fn(async (input: RequestInfo | URL, init?: RequestInit) => {
    const url = new URL(String(input));
    const path = url.pathname.replace(/^.*\/api\/larkspan/, "") + url.search;
    const method = (init?.method ?? "GET").toUpperCase();
    // A Blob body (the Reports view sends its large documents as one) is read as its text.
    const text = typeof init?.body === "string" ? init.body : init?.body instanceof Blob ? await blobText(init.body) : undefined;
    const body = text === undefined ? undefined : (JSON.parse(text) as unknown);
    sent.push({ method, path, body });
    const route = routes[`${method} ${path}`] ?? routes[`${method} ${path.split("?")[0]}`];
    const answer = route ? await route(body, path) : { status: 404, body: { error: "Not found" } };
    if (answer.status === 204) return new Response(null, { status: 204 });
    return new Response(answer.body === undefined ? "" : JSON.stringify(answer.body), { status: answer.status });
  });
  vi.stubGlobal("fetch", fetchMock);
  return { sent, calls: (key: string) => sent.filter((r) => `${r.method} ${r.path}` === key) };
}
