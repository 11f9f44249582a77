import { afterEach, describe, expect, it, vi } from "vitest";
import { SnapshotSource, WORKER_ROW_THRESHOLD } from "../../src/strategy/buildSnapshot";
import { buildSnapshot, type RowLike } from "../../src/strategy/snapshot";
import { snapshotCollector, type CollectorMessage } from "../../src/strategy/snapshotCollector";

const NOW = new Date("2026-03-01T10:00:00Z");

// Rows of a crawl with pages whose titles overlap (pairs and links), orphans, files and a
// non-indexable page, so every list of the snapshot has members.
function crawl(n: number): RowLike[] {
  return Array.from({ length: n }, (_, i) => ({
    url: `https://s.test/${["blog", "shop", "docs"][i % 3]}/page-${i}${i % 7 === 0 ? "/" : ""}`,
    title: `${["solar", "garden", "pond"][i % 3]} alpha${Math.floor(i / 2)} beta${Math.floor(i / 2)} gamma${Math.floor(i / 3)}`,
    h1: i % 5 === 0 ? `heading ${i % 11}` : "",
    contentType: i % 13 === 0 ? "application/pdf" : "text/html; charset=utf-8",
    indexability: i % 17 === 0 ? "Non-Indexable" : "Indexable",
    inlinks: i % 9,
    outgoingUrls: [`https://s.test/blog/page-${(i + 3) % n}`],
    status: 200,
    description: "not read by the builder",
  }));
}

// A worker that runs the collector in this thread, answering asynchronously as a worker does.
class InPageWorker {
  onmessage: ((event: MessageEvent) => void) | null = null;
  onerror: ((event: ErrorEvent) => void) | null = null;
  received: CollectorMessage[] = [];
  terminated = false;
  private readonly collect = snapshotCollector((answer) => queueMicrotask(() => this.onmessage?.({ data: structuredClone(answer) } as MessageEvent)));
  static made: InPageWorker[] = [];
  constructor() {
    InPageWorker.made.push(this);
  }
  postMessage(message: CollectorMessage) {
    const copy = structuredClone(message);
    this.received.push(copy);
    this.collect(copy);
  }
  terminate() {
    this.terminated = true;
  }
}

afterEach(() => {
  vi.unstubAllGlobals();
  InPageWorker.made = [];
});

async function built(rows: RowLike[], page: number) {
  const source = new SnapshotSource("7", rows.length);
  for (let at = 0; at < rows.length; at += page) source.add(rows.slice(at, at + page));
  const { snapshot, text } = await source.build({ gscProperty: "sc-domain:s.test", now: NOW });
  const stored = await text;
  source.close();
  return { snapshot, text: stored };
}

describe("snapshot source", () => {
  it("builds from a crawl read page by page the snapshot of the whole crawl", async () => {
    for (const n of [0, 40, 1200]) {
      const rows = crawl(n);
      const whole = buildSnapshot({ projectId: "7", rows, gscProperty: "sc-domain:s.test", now: NOW });
      const { snapshot, text } = await built(rows, 500);
      expect(snapshot).toEqual(whole);
      expect(JSON.parse(text)).toEqual(whole);
    }
  });

  it("keeps a large crawl in the worker as it arrives, only the members the builder reads", async () => {
    vi.stubGlobal("Worker", InPageWorker);
    const rows = crawl(WORKER_ROW_THRESHOLD + 500);
    const whole = buildSnapshot({ projectId: "7", rows, gscProperty: "sc-domain:s.test", now: NOW });
    const { snapshot, text } = await built(rows, 500);
    expect(snapshot).toEqual(whole);
    expect(JSON.parse(text)).toEqual(whole);
    expect([whole.cannibal.length, whole.links.length, whole.orphanPages.length, whole.clusters.length].every((n) => n > 0)).toBe(true);
    const [worker] = InPageWorker.made;
    expect(worker?.received.filter((m) => m.kind === "rows")).toHaveLength(Math.ceil(rows.length / 500));
    const sent = worker?.received.flatMap((m) => (m.kind === "rows" ? m.rows : [])) ?? [];
    expect(Object.keys(sent[0] ?? {}).sort()).toEqual(["contentType", "h1", "indexability", "inlinks", "outgoingUrls", "title", "url"]);
    expect(sent.length).toBe(whole.pages.length);
    expect(worker?.terminated).toBe(true);

    // A small crawl stays on the page.
    await built(crawl(40), 500);
    expect(InPageWorker.made).toHaveLength(1);
  });

  it("cannot build once closed", async () => {
    const source = new SnapshotSource("7", 1);
    source.add(crawl(1));
    source.close();
    await expect(source.build({ now: NOW })).rejects.toThrow();
  });
});
