// Builds a strategy snapshot away from the page, so a large crawl never freezes the view.
import { buildSnapshot, type SnapshotInput } from "./snapshot";

interface Request {
  id: number;
  input: Omit<SnapshotInput, "now"> & { now: string };
}

self.onmessage = (event: MessageEvent<Request>) => {
  const { id, input } = event.data;
  try {
    const snapshot = buildSnapshot({ ...input, now: new Date(input.now) });
    self.postMessage({ id, snapshot });
  } catch (reason) {
    self.postMessage({ id, error: reason instanceof Error ? reason.message : String(reason) });
  }
};
