// Chooses where a snapshot is built: on the page for small crawls, in a worker for large ones.
// Only the members the builder reads cross to the worker, and only for the pages it keeps; the
// crawl signature (which counts every row) is taken here first.
import { buildSnapshot, crawlSignature, isStrategyPage, type RowLike, type Snapshot, type SnapshotInput } from "./snapshot";

// Below this many rows the build takes a few milliseconds and a worker's start-up costs more.
export const WORKER_ROW_THRESHOLD = 3000;

function forWorker(row: RowLike): RowLike {
  return { url: row.url, contentType: row.contentType, indexability: row.indexability, title: row.title, h1: row.h1, inlinks: row.inlinks, outgoingUrls: row.outgoingUrls };
}

let nextId = 0;

export function buildSnapshotInWorker(input: SnapshotInput): Promise<Snapshot> {
  const now = input.now ?? new Date();
  const signature = crawlSignature(input.projectId, input.rows);
  const rows = input.rows.filter(isStrategyPage).map(forWorker);
  return new Promise<Snapshot>((resolve, reject) => {
    const worker = new Worker(new URL("./snapshot.worker.ts", import.meta.url), { type: "module" });
    const id = (nextId += 1);
    worker.onmessage = (event: MessageEvent<{ id: number; snapshot?: Snapshot; error?: string }>) => {
      if (event.data.id !== id) return;
      worker.terminate();
      if (event.data.snapshot) resolve(event.data.snapshot);
      else reject(new Error(event.data.error ?? "The strategy could not be built"));
    };
    worker.onerror = (event) => {
      worker.terminate();
      reject(new Error(event.message || "The strategy could not be built"));
    };
    worker.postMessage({ id, input: { ...input, rows, signature, now: now.toISOString() } });
  });
}

export function buildSnapshotOffThread(input: SnapshotInput): Promise<Snapshot> {
  if (input.rows.length <= WORKER_ROW_THRESHOLD || typeof Worker === "undefined") {
    try {
      return Promise.resolve(buildSnapshot(input));
    } catch (reason) {
      return Promise.reject(reason);
    }
  }
  return buildSnapshotInWorker(input);
}
