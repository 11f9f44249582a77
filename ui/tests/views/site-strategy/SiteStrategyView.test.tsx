import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { setTransport } from "../../../src/core/transport";
import { clearRequestCache } from "../../../src/data/requestCache";
import { setSnapshotStorage } from "../../../src/data/snapshotStore";
import { crawlSignature, snapshotKey } from "../../../src/strategy/snapshot";
import { SiteStrategyView } from "../../../src/views/site-strategy/SiteStrategyView";
import { fakeService } from "../../fakeService";
import { memorySnapshotStorage } from "../../data/memorySnapshotStorage";
import { scriptedCore } from "../crawl/scriptedCore";

const html = { contentType: "text/html", indexability: "Indexable", h1: "", outgoingUrls: [] as string[] };
const crawl = [
  { ...html, url: "https://s.test/", title: "Home", inlinks: 4 },
  { ...html, url: "https://s.test/pumps/solar", title: "Solar pond pumps", inlinks: 2 },
  { ...html, url: "https://s.test/pumps/solar-2", title: "Solar pond pumps", inlinks: 0 },
];

// The project's one stored crawl, served a page at a time with the members asked for.
function core(rows = crawl) {
  return scriptedCore({
    load_selected_project: () => "7",
    list_crawl_views: () => [{ id: 3 }],
    load_crawl_page_members: (args) => {
      const offset = Number(args.offset);
      const members = String(args.members).split(",");
      const page = rows.slice(offset, offset + Number(args.limit));
      return { rows: page.map((row) => Object.fromEntries(Object.entries(row).filter(([key]) => members.includes(key)))), total: rows.length };
    },
  });
}

let store: ReturnType<typeof memorySnapshotStorage>;
beforeEach(() => {
  window.localStorage.clear();
  store = memorySnapshotStorage();
  setSnapshotStorage(store);
});
afterEach(() => {
  cleanup();
  setSnapshotStorage(undefined);
  clearRequestCache();
  setTransport(undefined);
});

const figure = (label: string) => screen.getByText(label).previousElementSibling?.textContent;

describe("Site Strategy view", () => {
  it("builds the snapshot from the crawl alone and stores it under the project", async () => {
    core();
    fakeService({ "GET /settings": () => ({ status: 200, body: {} }) });
    render(<SiteStrategyView />);
    await waitFor(() => expect(figure("potential conflicts")).toBe("1"));
    expect(figure("URL topic clusters")).toBe("2");
    expect(figure("orphan candidates")).toBe("1");
    await waitFor(() => expect(store.texts.has(snapshotKey("7"))).toBe(true));
    const stored = JSON.parse(store.texts.get(snapshotKey("7")) ?? "{}") as { crawlSignature?: string };
    expect(stored.crawlSignature).toBe(crawlSignature("7", crawl));
  });

  it("keeps a stored snapshot of the same crawl, anchors included, and rebuilds one of an older crawl", async () => {
    // Left in local storage by an earlier version: read once and moved to the snapshot store.
    const anchor = { query: "solar pumps", from: { url: "https://s.test/", title: "", h1: "", inlinks: 4 }, to: { url: "https://s.test/pumps/solar", title: "", h1: "", inlinks: 2 }, impressions: 50, position: 4, relevance: 0.5 };
    const stored = { projectId: "7", crawlSignature: crawlSignature("7", crawl), gscProperty: "sc-domain:s.test", queryAnchors: [anchor], pages: [anchor.from] };
    window.localStorage.setItem(snapshotKey("7"), JSON.stringify(stored));
    core();
    fakeService({ "GET /settings": () => ({ status: 200, body: {} }) });
    render(<SiteStrategyView />);
    expect(await screen.findByText("Query-aware internal anchors")).toBeTruthy();
    expect(figure("link opportunities")).toBe("1");
    expect(window.localStorage.getItem(snapshotKey("7"))).toBeNull();
    expect(store.texts.has(snapshotKey("7"))).toBe(true);
    cleanup();
    clearRequestCache();

    core([...crawl, { ...html, url: "https://s.test/new", title: "New", inlinks: 1 }]);
    render(<SiteStrategyView />);
    await waitFor(() => expect(figure("URL topic clusters")).toBe("3"));
    expect(screen.queryByText("Query-aware internal anchors")).toBeNull();
  });

  it("shows a snapshot it could not store, says why, and keeps the stored copy of the older crawl", async () => {
    const older = JSON.stringify({ projectId: "7", crawlSignature: "7:1:old", pages: [] });
    store.texts.set(snapshotKey("7"), older);
    store.failPuts = true;
    core();
    fakeService({ "GET /settings": () => ({ status: 200, body: {} }) });
    render(<SiteStrategyView />);
    await waitFor(() => expect(figure("potential conflicts")).toBe("1"));
    expect((await screen.findByRole("alert")).textContent).toMatch(/disk is full/);
    expect(store.texts.get(snapshotKey("7"))).toBe(older);
  });

  it("says what to set up when Search Console evidence cannot be loaded", async () => {
    core();
    const settings = { gscProperty: "" };
    fakeService({
      "GET /settings": () => ({ status: 200, body: settings }),
      "GET /keywords/gsc": () => ({ status: 404, body: { error: "Not found" } }),
    });
    render(<SiteStrategyView />);
    const button = await screen.findByRole("button", { name: "Load GSC evidence" });
    await waitFor(() => expect((button as HTMLButtonElement).disabled).toBe(false));
    fireEvent.click(button);
    expect(await screen.findByText("Select a Search Console property in Settings first.")).toBeTruthy();
    settings.gscProperty = "sc-domain:s.test";
    fireEvent.click(button);
    expect(await screen.findByText(/Search Console data is not set up/)).toBeTruthy();
  });

  it("asks for a project when none is selected", async () => {
    scriptedCore({ load_selected_project: () => "" });
    fakeService({});
    render(<SiteStrategyView />);
    expect(await screen.findByRole("alert")).toHaveProperty("textContent", "Select and crawl a project first.");
  });
});
