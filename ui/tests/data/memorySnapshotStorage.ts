import type { SnapshotStorage } from "../../src/data/snapshotStore";

// An in-memory snapshot store; `failPuts` makes every write fail the way a full disk does.
export function memorySnapshotStorage(): SnapshotStorage & { texts: Map<string, string>; failPuts: boolean } {
  const texts = new Map<string, string>();
  const store = {
    texts,
    failPuts: false,
    get: (key: string) => Promise.resolve(texts.get(key) ?? ""),
    put: (key: string, value: string) => {
      if (store.failPuts) return Promise.reject(new Error("QuotaExceededError: the disk is full"));
      texts.set(key, value);
      return Promise.resolve();
    },
  };
  return store;
}
