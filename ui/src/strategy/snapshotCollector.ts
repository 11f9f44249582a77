// The worker's side of a large crawl's build: the pages it is sent, prepared as they arrive, and
// the snapshot built from them when asked, then its JSON text (so the page does not write that
// on its own thread, and shows the snapshot meanwhile). Kept apart from the worker file so it
// runs in tests as well.
import { SnapshotBuilder, type GscRow, type RowLike, type SerpClusterResult, type Snapshot } from "./snapshot";

export type CollectorMessage =
  | { kind: "rows"; projectId: string; rows: RowLike[] }
  | {
      kind: "build";
      id: number;
      input: { projectId: string; signature: string; now: string; gscRows?: readonly GscRow[]; gscProperty?: string; serpClusters?: readonly SerpClusterResult[] };
    };
// A build is answered twice: the snapshot as soon as it is built, then its JSON text.
export type CollectorAnswer = { id: number; snapshot?: Snapshot; text?: string; error?: string };

export function snapshotCollector(post: (answer: CollectorAnswer) => void): (message: CollectorMessage) => void {
  let builder: SnapshotBuilder | null = null;
  return (message) => {
    if (message.kind === "rows") {
      builder ??= new SnapshotBuilder(message.projectId);
      builder.add(message.rows);
      return;
    }
    const { id, input } = message;
    let snapshot: Snapshot;
    try {
      snapshot = (builder ?? new SnapshotBuilder(input.projectId)).build({ ...input, now: new Date(input.now) });
    } catch (reason) {
      post({ id, error: reason instanceof Error ? reason.message : String(reason) });
      return;
    }
    post({ id, snapshot });
    try {
      post({ id, text: JSON.stringify(snapshot) });
    } catch (reason) {
      post({ id, error: reason instanceof Error ? reason.message : String(reason) });
    }
  };
}
