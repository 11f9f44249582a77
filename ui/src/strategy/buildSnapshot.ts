// Where a snapshot is built. The crawl arrives a page at a time; a source takes each page as it
// comes and counts the crawl signature over every row. A small crawl is prepared and built on the
// page; of a large one only the members the builder reads of its pages (the indexable HTML rows)
// go to a worker, page by page from the first on, and the worker prepares them as they arrive and
// builds there, so neither the crawl nor the build ever holds the page.
import { isStrategyPage, SignatureCounter, SnapshotBuilder, type BuildOptions, type RowLike, type Snapshot } from "./snapshot";
import type { CollectorAnswer, CollectorMessage } from "./snapshotCollector";

// Below this many rows the build takes a few milliseconds and a worker's start-up costs more.
export const WORKER_ROW_THRESHOLD = 3000;

// The snapshot and, once made, its JSON text as it is stored.
export interface BuiltSnapshot {
  snapshot: Snapshot;
  text: Promise<string>;
}

function forBuilder(row: RowLike): RowLike {
  return { url: row.url, contentType: row.contentType, indexability: row.indexability, title: row.title, h1: row.h1, inlinks: row.inlinks, outgoingUrls: row.outgoingUrls };
}

let nextId = 0;

export class SnapshotSource {
  private readonly counter: SignatureCounter;
  // Small crawls: built here, prepared page by page as they arrive.
  private builder: SnapshotBuilder | null;
  private worker: Worker | null = null;
  private failure: string | null = null;
  private closed = false;

  // `expectedRows`: the crawl's row count, known from its first page.
  constructor(
    private readonly projectId: string,
    expectedRows: number,
  ) {
    this.counter = new SignatureCounter(projectId);
    this.builder = new SnapshotBuilder(projectId);
    if (expectedRows > WORKER_ROW_THRESHOLD && typeof Worker !== "undefined") {
      this.builder = null;
      this.worker = new Worker(new URL("./snapshot.worker.ts", import.meta.url), { type: "module" });
      this.worker.onerror = (event) => {
        this.failure = event.message || "The strategy could not be built";
      };
    }
  }

  add(rows: readonly RowLike[]): void {
    this.counter.add(rows);
    if (this.builder) {
      this.builder.add(rows);
      return;
    }
    const pages: RowLike[] = [];
    for (const row of rows) if (isStrategyPage(row)) pages.push(forBuilder(row));
    this.worker?.postMessage({ kind: "rows", projectId: this.projectId, rows: pages } satisfies CollectorMessage);
  }

  get signature(): string {
    return this.counter.signature;
  }

  get rowCount(): number {
    return this.counter.rowCount;
  }

  build(options: BuildOptions = {}): Promise<BuiltSnapshot> {
    if (this.closed) return Promise.reject(new Error("The crawl was let go before the strategy was built"));
    const now = options.now ?? new Date();
    const worker = this.worker;
    if (!worker) {
      try {
        const snapshot = (this.builder ?? new SnapshotBuilder(this.projectId)).build({ ...options, now, signature: this.signature });
        return Promise.resolve({ snapshot, text: Promise.resolve().then(() => JSON.stringify(snapshot)) });
      } catch (reason) {
        return Promise.reject(reason);
      }
    }
    if (this.failure) return Promise.reject(new Error(this.failure));
    const id = (nextId += 1);
    return new Promise<BuiltSnapshot>((resolve, reject) => {
      let text: { resolve: (value: string) => void; reject: (reason: Error) => void } | null = null;
      const failed = (message: string) => {
        const reason = new Error(message);
        if (text) text.reject(reason);
        else reject(reason);
      };
      worker.onmessage = (event: MessageEvent<CollectorAnswer>) => {
        const answer = event.data;
        if (answer.id !== id) return;
        if (answer.snapshot) {
          const stored = new Promise<string>((resolveText, rejectText) => {
            text = { resolve: resolveText, reject: rejectText };
          });
          stored.catch(() => undefined);
          resolve({ snapshot: answer.snapshot, text: stored });
        } else if (typeof answer.text === "string" && text) {
          text.resolve(answer.text);
        } else {
          failed(answer.error ?? "The strategy could not be built");
        }
      };
      worker.onerror = (event) => failed(event.message || "The strategy could not be built");
      const input = { ...options, projectId: this.projectId, signature: this.signature, now: now.toISOString() };
      worker.postMessage({ kind: "build", id, input } satisfies CollectorMessage);
    });
  }

  // Lets the kept pages go; the source cannot build after this.
  close(): void {
    this.closed = true;
    this.worker?.terminate();
    this.worker = null;
    this.builder = null;
  }
}
