import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { setTransport } from "../../../src/core/transport";
import { clearRequestCache } from "../../../src/data/requestCache";
import { SeoOpportunitiesView } from "../../../src/views/seo-opportunities/SeoOpportunitiesView";
import { readDraftHandover } from "../../../src/data/draftHandover";
import { fakeService } from "../../fakeService";
import { scriptedCore } from "../crawl/scriptedCore";

const page = (title: string) => `<html><head><title>${title}</title></head><body>\n<h1>${title}</h1>\n<h2>Solar pumps</h2>\n<p>filtration pumps</p></body></html>`;
const serp = {
  organic: [
    { position: 1, link: "https://a.test/guide", title: "Guide", snippet: "A guide" },
    { position: 2, link: "https://www.mine.test/pumps", title: "Mine", snippet: "" },
    { position: 3, link: "https://broken.test/", title: "Broken", snippet: "" },
  ],
  organicCount: 3,
  providerRequests: 1,
};
const row = (query: string, position: number, score: number) => ({ query, page: "https://mine.test/p", intent: "Commercial", clicks: 3, impressions: 120, ctr: 0.02, position, ctrGap: 1.5, score, action: "Rewrite title" });

beforeEach(() => {
  window.localStorage.clear();
  window.sessionStorage.clear();
  scriptedCore({
    load_selected_project: () => "7",
    list_crawl_views: (args) => (args.projectId === "7" ? [{ id: 12, urlCount: 4321 }, { id: 11, urlCount: 5 }] : []),
    inspect_url_html: (args) =>
      String(args.url).includes("broken") ? Promise.reject("Connection refused") : { sourceHtml: page(String(args.url)), renderedHtml: "", finalUrl: "", redirectChain: [], extractionResult: null, responseHeaders: [] },
  });
});
afterEach(() => {
  cleanup();
  clearRequestCache();
  setTransport(undefined);
});

describe("Keyword Research view", () => {
  const providers = (unset: string[]) => ({
    status: 200,
    body: {
      providers: ["google", "search", "ai"].map((provider) =>
        unset.includes(provider) ? { provider, state: "not_configured", setupMessage: `${provider} is not set up` } : { provider, state: "configured" },
      ),
    },
  });

  it("shows no figure for a provider that is not set up, and says which one is missing", async () => {
    fakeService({ "GET /settings": () => ({ status: 200, body: {} }), "GET /integrations": () => providers(["google", "search", "ai"]) });
    render(<SeoOpportunitiesView />);
    // Google itself is missing, not only the property.
    expect(await screen.findByText("google is not set up")).toBeTruthy();
    expect(screen.queryByText("Select a Search Console property in Settings first.")).toBeNull();
    expect(await screen.findByText(/search is not set up/)).toBeTruthy();
    expect(screen.getByText(/ai is not set up/)).toBeTruthy();
    // Four summary cards and four ranking segments.
    expect(screen.getAllByText("—")).toHaveLength(8);
    cleanup();

    // Set up, but no property chosen: the text that asks for a property, and measured zeros where the providers are.
    fakeService({ "GET /settings": () => ({ status: 200, body: {} }), "GET /integrations": () => providers([]) });
    render(<SeoOpportunitiesView />);
    expect(await screen.findByText("Select a Search Console property in Settings first.")).toBeTruthy();
    await waitFor(() => expect(screen.queryAllByText("—")).toHaveLength(0));
  });

  it("shows the service's opportunities in the default band and researches a keyword against the selected domain", async () => {
    const service = fakeService({
      "GET /settings": () => ({ status: 200, body: { gscProperty: "sc-domain:mine.test" } }),
      "GET /research/opportunities": () => ({ status: 200, body: { rows: [row("pond pumps", 5, 80), row("solar pumps", 2, 95)], segments: { top10: 4 }, trackedKeywordCount: 2, gscRows: [{ keys: ["pond pumps", "https://mine.test/p"] }] } }),
      "GET /serp/search": () => ({ status: 200, body: serp }),
    });
    render(<SeoOpportunitiesView />);
    expect(await screen.findByText("Google data connected")).toBeTruthy();
    expect(screen.getByText("pond pumps")).toBeTruthy();
    // Rank 2 is outside the default 4–30 band, yet it is the best-scored opportunity.
    expect(screen.queryByRole("cell", { name: "solar pumps" })).toBeNull();
    expect(screen.getByText("Rewrite title for “solar pumps”")).toBeTruthy();
    expect(window.localStorage.getItem("research-opportunities:sc-domain:mine.test::28")).toContain("pond pumps");

    fireEvent.change(screen.getByLabelText("Keyword"), { target: { value: "pond pumps " } });
    fireEvent.click(screen.getByRole("button", { name: "Analyze SERP" }));
    expect(await screen.findByText("3 organic results · 2 pages inspected · 1 SERP request")).toBeTruthy();
    expect(service.sent.some((r) => r.path === "/serp/search?q=pond%20pumps%20&country=us&language=en&device=desktop")).toBe(true);
    const card = document.querySelector(".research-position");
    expect(card?.className).toContain("found");
    expect(within(card as HTMLElement).getByText("#2")).toBeTruthy();
    expect(screen.getByText("1/10 saved")).toBeTruthy();
    const stored = JSON.parse(window.localStorage.getItem("velmora-serp-history") ?? "[]") as { query: string; trackedDomain: string }[];
    expect(stored.map((e) => [e.query, e.trackedDomain])).toEqual([["pond pumps", "mine.test"]]);
  });

  it("sends a ranking row's query to Content or Content Grade as the topic", async () => {
    fakeService({
      "GET /settings": () => ({ status: 200, body: { gscProperty: "sc-domain:mine.test" } }),
      "GET /research/opportunities": () => ({ status: 200, body: { rows: [row("pond pumps", 5, 80)], segments: {}, trackedKeywordCount: 1, gscRows: [] } }),
    });
    const navigate = vi.fn();
    render(<SeoOpportunitiesView navigate={navigate} />);
    fireEvent.click(await screen.findByRole("button", { name: "Grade “pond pumps” in Content Grade" }));
    expect(navigate).toHaveBeenLastCalledWith("Content Grade");
    expect(readDraftHandover()).toEqual({ topic: "pond pumps", draft: "" });
    fireEvent.click(screen.getByRole("button", { name: "Draft “pond pumps” in Content" }));
    expect(navigate).toHaveBeenLastCalledWith("Content");
  });

  it("sends the newest crawl's page count with the content opportunities' evidence", async () => {
    const service = fakeService({
      "GET /settings": () => ({ status: 200, body: { gscProperty: "sc-domain:mine.test" } }),
      "GET /research/opportunities": () => ({ status: 200, body: { rows: [row("pond pumps", 5, 80)], segments: {}, trackedKeywordCount: 1, gscRows: [] } }),
      "POST /ai/content-opportunities": () => ({ status: 200, body: { opportunities: [] } }),
    });
    render(<SeoOpportunitiesView />);
    await screen.findByText("Google data connected");
    fireEvent.click(screen.getByRole("tab", { name: /Content gaps/ }));
    fireEvent.change(screen.getByLabelText("Seed topic"), { target: { value: "pond pumps" } });
    fireEvent.click(screen.getByRole("button", { name: "Generate opportunities" }));
    await waitFor(() => expect(service.sent.some((r) => r.path === "/ai/content-opportunities")).toBe(true));
    const body = service.sent.find((r) => r.path === "/ai/content-opportunities")?.body as { crawlEvidenceCount?: unknown };
    expect(body.crawlEvidenceCount).toBe(4321);
  });

  it("says what to set up when neither Google data nor a search provider is configured", async () => {
    fakeService({
      "GET /settings": () => ({ status: 200, body: { gscProperty: "sc-domain:mine.test" } }),
      "GET /serp/search": () => ({ status: 409, body: { error: "Search results are not set up: add a provider in Settings → Integrations." } }),
    });
    render(<SeoOpportunitiesView />);
    expect(await screen.findByText(/Search Console data is not set up/)).toBeTruthy();
    await waitFor(() => expect((screen.getByRole("button", { name: "Analyze SERP" }) as HTMLButtonElement).disabled).toBe(false));
    fireEvent.change(screen.getByLabelText("Keyword"), { target: { value: "pond" } });
    fireEvent.click(screen.getByRole("button", { name: "Analyze SERP" }));
    expect(await screen.findByText(/Search results are not set up/)).toBeTruthy();
    expect(screen.queryByText(/saved$/)).toBeNull();
  });
});
