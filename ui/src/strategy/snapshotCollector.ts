// The worker's side of a large crawl's build: the pages it is sent, prepared as they arrive, and
// the snapshot built from them when asked, with its JSON text (so the page does not write that
// on its own thread). Kept apart from the worker file so it runs in tests as well.
import { SnapshotBuilder, type GscRow, type RowLike, type SerpClusterResult, type Snapshot } from "./snapshot";

export type CollectorMessage =
  | { kind: "rows"; projectId: string; rows: RowLike[] }
  | {
      kind: "build";
      id: number;
      input: { projectId: string; signature: string; now: string; gscRows?: readonly GscRow[]; gscProperty?: string; serpClusters?: readonly SerpClusterResult[] };
    };
export type CollectorAnswer = { id: number; snapshot?: Snapshot; text?: string; error?: string };

export function snapshotCollector(): (message: CollectorMessage) => CollectorAnswer | undefined {
  let builder: SnapshotBuilder | null = null;
  return (message) => {
    if (message.kind === "rows") {
      builder ??= new SnapshotBuilder(message.projectId);
      builder.add(message.rows);
      return undefined;
    }
    const { id, input } = message;
    try {
      const snapshot = (builder ?? new SnapshotBuilder(input.projectId)).build({ ...input, now: new Date(input.now) });
      return { id, snapshot, text: JSON.stringify(snapshot) };
    } catch (reason) {
      return { id, error: reason instanceof Error ? reason.message : String(reason) };
    }
  };
}
