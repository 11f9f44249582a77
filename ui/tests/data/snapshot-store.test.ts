import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { readSnapshotText, setSnapshotStorage, writeSnapshotText } from "../../src/data/snapshotStore";
import { memorySnapshotStorage } from "./memorySnapshotStorage";

const KEY = "site-strategy-snapshot:7";
let store: ReturnType<typeof memorySnapshotStorage>;

beforeEach(() => {
  window.localStorage.clear();
  store = memorySnapshotStorage();
  setSnapshotStorage(store);
});
afterEach(() => setSnapshotStorage(undefined));

describe("snapshot store", () => {
  it("moves a local-storage copy into the store once, and keeps it where it is when the move fails", async () => {
    window.localStorage.setItem(KEY, "old");
    store.failPuts = true;
    expect(await readSnapshotText(KEY)).toBe("old");
    expect(window.localStorage.getItem(KEY)).toBe("old");

    store.failPuts = false;
    expect(await readSnapshotText(KEY)).toBe("old");
    expect(store.texts.get(KEY)).toBe("old");
    expect(window.localStorage.getItem(KEY)).toBeNull();
  });

  it("prefers the store's copy and drops a stale local one only once a write succeeds", async () => {
    window.localStorage.setItem(KEY, "stale");
    store.texts.set(KEY, "current");
    expect(await readSnapshotText(KEY)).toBe("current");

    store.failPuts = true;
    await expect(writeSnapshotText(KEY, "next")).rejects.toThrow(/disk is full/);
    expect(store.texts.get(KEY)).toBe("current");
    expect(window.localStorage.getItem(KEY)).toBe("stale");

    store.failPuts = false;
    await writeSnapshotText(KEY, "next");
    expect(await readSnapshotText(KEY)).toBe("next");
    expect(window.localStorage.getItem(KEY)).toBeNull();
  });

  it("still reads the local copy when the store cannot be opened", async () => {
    window.localStorage.setItem(KEY, "old");
    setSnapshotStorage({ get: () => Promise.reject(new Error("no IndexedDB")), put: () => Promise.reject(new Error("no IndexedDB")) });
    expect(await readSnapshotText(KEY)).toBe("old");
    await expect(writeSnapshotText(KEY, "new")).rejects.toThrow("no IndexedDB");
    expect(window.localStorage.getItem(KEY)).toBe("old");
  });
});
