import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setTransport } from "../../src/core/transport";
import {
  cachedKeys,
  cachedRemote,
  clearRequestCache,
  dropCrawlEntries,
  dropRemoteEntries,
  inspectIndexerAccessCached,
  countAffectedUrls,
  listCrawls,
  listIssueGroups,
  loadCrawl,
  loadLatestCrawl,
  loadSelectedProject,
  setCachedSelectedProject,
  cachedRequest,
} from "../../src/data/requestCache";

type Handler = (command: string, args: Record<string, unknown>) => Promise<unknown>;
let calls: { command: string; args: Record<string, unknown> }[];

function answer(handler: Handler) {
  setTransport({
    invoke: (command, args) => {
      calls.push({ command, args });
      return handler(command, args);
    },
    listen: () => Promise.resolve(() => undefined),
  });
}

beforeEach(() => {
  calls = [];
  clearRequestCache();
});
afterEach(() => {
  setTransport(undefined);
  vi.useRealTimers();
});

describe("request cache", () => {
  it("shares one pending command between concurrent readers", async () => {
    answer(() => Promise.resolve([{ id: 1 }]));
    const [a, b] = await Promise.all([listCrawls("7"), listCrawls("7")]);
    expect(calls).toEqual([{ command: "list_crawls", args: { projectId: "7" } }]);
    expect(a).toBe(b);
  });

  it("forgets a failed load so the next call runs the command again", async () => {
    let fail = true;
    answer(() => (fail ? Promise.reject("database is locked") : Promise.resolve({ rows: [] })));
    const shared = [loadLatestCrawl("7"), loadLatestCrawl("7")];
    for (const reader of shared) await expect(reader).rejects.toBe("database is locked");
    expect(calls).toHaveLength(1);
    fail = false;
    await expect(loadLatestCrawl("7")).resolves.toEqual({ rows: [] });
    expect(calls).toHaveLength(2);
  });

  it("keeps a forced newer answer when the older call fails afterwards", async () => {
    let rejectOld: (reason: unknown) => void = () => undefined;
    const old = cachedRequest("local:crawls:3", () => new Promise((_, reject) => (rejectOld = reject)));
    const fresh = cachedRequest("local:crawls:3", () => Promise.resolve("fresh"), undefined, true);
    rejectOld("gone");
    await expect(old).rejects.toBe("gone");
    await fresh;
    await expect(cachedRequest("local:crawls:3", () => Promise.resolve("third"))).resolves.toBe("fresh");
  });

  it("expires the indexer answer after five minutes and the project list after thirty seconds", async () => {
    vi.useFakeTimers();
    answer(() => Promise.resolve({ allowed: true }));
    await inspectIndexerAccessCached("https://a.example/");
    vi.advanceTimersByTime(299_000);
    await inspectIndexerAccessCached("https://a.example/");
    expect(calls).toHaveLength(1);
    vi.advanceTimersByTime(2_000);
    await inspectIndexerAccessCached("https://a.example/");
    expect(calls).toHaveLength(2);

    let served = 0;
    const projects = () => Promise.resolve(++served);
    expect(await cachedRemote("projects", projects)).toBe(1);
    vi.advanceTimersByTime(29_000);
    expect(await cachedRemote("projects", projects)).toBe(1);
    expect(await cachedRemote("projects", projects, 30_000, true)).toBe(2);
    vi.advanceTimersByTime(31_000);
    expect(await cachedRemote("projects", projects)).toBe(3);
  });

  it("hands out a stored selection without a command", async () => {
    answer(() => Promise.resolve("old"));
    setCachedSelectedProject("42");
    expect(await loadSelectedProject()).toBe("42");
    expect(calls).toHaveLength(0);
  });

  it("drops crawl entries by plain prefix and keeps the rest", async () => {
    answer(() => Promise.resolve([]));
    const keys = [
      ...["1", "12", "100", "2"].map((id) => listCrawls(id)),
      loadLatestCrawl("12"),
      loadCrawl(5),
      listIssueGroups("1", 4),
      countAffectedUrls("1", 4),
      countAffectedUrls("2", 6),
      inspectIndexerAccessCached("https://a.example/"),
      loadSelectedProject(),
      cachedRemote("projects", () => Promise.resolve([])),
    ];
    await Promise.all(keys);
    dropCrawlEntries("1");
    expect(cachedKeys().sort()).toEqual(
      [
        "local:affected-urls:2:6",
        "local:crawl:5",
        "local:crawls:2",
        "local:indexer-access::https://a.example/",
        "local:selected-project",
        "remote:projects",
      ].sort(),
    );
    dropCrawlEntries();
    dropRemoteEntries();
    expect(cachedKeys().sort()).toEqual(["local:indexer-access::https://a.example/", "local:selected-project"]);
  });
});
