// A scripted core for the crawl view's tests: each command answers from a handler the test sets,
// every call is recorded, and events can be sent to the view's listeners.
import { setTransport, type EventHandler } from "../../../src/core/transport";

export type Handler = (args: Record<string, unknown>) => unknown;

export function scriptedCore(handlers: Record<string, Handler>) {
  const calls: { command: string; args: Record<string, unknown> }[] = [];
  const listeners = new Map<string, Set<EventHandler>>();
  setTransport({
    invoke(command, args) {
      calls.push({ command, args });
      const handler = handlers[command];
      if (!handler) return Promise.reject(`unexpected command ${command}`);
      try {
        return Promise.resolve(handler(args));
      } catch (reason) {
        return Promise.reject(reason);
      }
    },
    listen(event, handler) {
      const set = listeners.get(event) ?? new Set();
      set.add(handler);
      listeners.set(event, set);
      return Promise.resolve(() => set.delete(handler));
    },
  });
  return {
    calls,
    count: (command: string) => calls.filter((c) => c.command === command).length,
    last: (command: string) => [...calls].reverse().find((c) => c.command === command)?.args,
    emit(event: string, payload: unknown) {
      for (const h of listeners.get(event) ?? []) h({ event, id: 1, payload });
    },
  };
}

export function liveRow(i: number, extra: Record<string, unknown> = {}) {
  return { url: `https://site.test/p${i}`, status: 200, title: `Page ${i}`, indexability: "Indexable", depth: 1, responseTimeMs: 12, ...extra };
}

// The web service as the view reads it at mount.
export function serviceAnswers(settings: Record<string, unknown> = {}) {
  return (input: RequestInfo | URL) => {
    const url = String(input);
    let body: unknown = [];
    if (url.endsWith("/projects")) body = [{ id: "p1", domain: "https://site.test/" }];
    else if (url.endsWith("/settings")) body = settings;
    else if (url.includes("/extraction-schemas?projectId=p1")) body = [{ id: 1, name: "price", mode: "css", expression: ".price" }];
    return Promise.resolve(new Response(JSON.stringify(body), { status: 200 }));
  };
}

// load_crawl_page_members over one stored crawl: the window of rows asked for, each with the named
// members alone, and the crawl's row count.
export function storedCrawlPages(rows: readonly Record<string, unknown>[]): Handler {
  return (args) => {
    const offset = Number(args.offset);
    const members = String(args.members).split(",");
    const page = rows.slice(offset, offset + Number(args.limit));
    return { rows: page.map((row) => Object.fromEntries(members.filter((m) => m in row).map((m) => [m, row[m]]))), total: rows.length };
  };
}
