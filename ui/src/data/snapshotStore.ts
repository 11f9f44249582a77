// Where the Site Strategy snapshot is kept: IndexedDB, one object store of JSON texts by key. A
// large crawl's snapshot is far beyond local storage's quota; IndexedDB holds it. Copies that
// earlier versions left in local storage are read once and moved here.
import { readText, removeKey } from "./storageKeys";

// The backing store, replaceable so tests (whose DOM has no IndexedDB) run against memory.
export interface SnapshotStorage {
  // The stored text under `key`, or "" when there is none.
  get(key: string): Promise<string>;
  // Resolves once the text is durably stored; a failed write leaves any earlier copy as it was.
  put(key: string, value: string): Promise<void>;
}

const DB_NAME = "larkspan-site-strategy";
const STORE = "snapshots";

function requestError(error: DOMException | null, fallback: string): Error {
  return error ?? new Error(fallback);
}

export function indexedDbStorage(): SnapshotStorage {
  let opening: Promise<IDBDatabase> | undefined;
  const database = (): Promise<IDBDatabase> => {
    opening ??= new Promise<IDBDatabase>((resolve, reject) => {
      if (typeof indexedDB === "undefined") {
        reject(new Error("This window has no IndexedDB"));
        return;
      }
      const request = indexedDB.open(DB_NAME, 1);
      request.onupgradeneeded = () => {
        if (!request.result.objectStoreNames.contains(STORE)) request.result.createObjectStore(STORE);
      };
      request.onsuccess = () => {
        const db = request.result;
        // Another window upgrading the database closes this connection; the next call reopens.
        db.onversionchange = () => {
          db.close();
          opening = undefined;
        };
        resolve(db);
      };
      request.onerror = () => reject(requestError(request.error, "The snapshot store could not be opened"));
      request.onblocked = () => reject(new Error("The snapshot store is blocked by another window"));
    }).catch((reason: unknown) => {
      // Not kept: the next call tries again.
      opening = undefined;
      throw reason;
    });
    return opening;
  };
  return {
    async get(key) {
      const db = await database();
      return new Promise<string>((resolve, reject) => {
        const request = db.transaction(STORE, "readonly").objectStore(STORE).get(key);
        request.onsuccess = () => resolve(typeof request.result === "string" ? request.result : "");
        request.onerror = () => reject(requestError(request.error, "The stored snapshot could not be read"));
      });
    },
    async put(key, value) {
      const db = await database();
      return new Promise<void>((resolve, reject) => {
        const transaction = db.transaction(STORE, "readwrite");
        transaction.objectStore(STORE).put(value, key);
        transaction.oncomplete = () => resolve();
        transaction.onerror = () => reject(requestError(transaction.error, "The snapshot could not be stored"));
        transaction.onabort = () => reject(requestError(transaction.error, "The snapshot could not be stored"));
      });
    },
  };
}

let storage: SnapshotStorage = indexedDbStorage();

// Replaces the backing store (tests); without an argument the IndexedDB one comes back.
export function setSnapshotStorage(replacement?: SnapshotStorage): void {
  storage = replacement ?? indexedDbStorage();
}

// The stored text, or "" when there is none. A copy found only in local storage is moved: it is
// removed there only after the store has it, so a failed move loses nothing. When the store
// cannot be read at all, the local copy is still returned.
export async function readSnapshotText(key: string): Promise<string> {
  let stored = "";
  try {
    stored = await storage.get(key);
  } catch {
    return readText(key);
  }
  if (stored) return stored;
  const legacy = readText(key);
  if (!legacy) return "";
  try {
    await storage.put(key, legacy);
    removeKey(key);
  } catch {
    // Kept where it is; the next opening tries the move again.
  }
  return legacy;
}

// Stores the text; rejects with the store's reason when it could not. A local-storage copy left
// from before is dropped once the new one is stored, so it can never come back in its place.
export async function writeSnapshotText(key: string, value: string): Promise<void> {
  await storage.put(key, value);
  removeKey(key);
}
