import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { setTransport } from "../../../src/core/transport";
import { clearRequestCache } from "../../../src/data/requestCache";
import { ContentView } from "../../../src/views/content/ContentView";
import { ContentGradeView } from "../../../src/views/content-grade/ContentGradeView";
import { fakeService } from "../../fakeService";
import { scriptedCore, storedCrawlPages } from "../crawl/scriptedCore";

const saved = { id: 4, title: "Pond pumps", stage: "outline", version: 2, updatedAt: "2026-03-01T10:00:00Z", body: "## Pumps\nStored body" };

beforeEach(() => scriptedCore({ load_selected_project: () => "7", list_crawl_views: () => [] }));
afterEach(() => {
  cleanup();
  clearRequestCache();
  setTransport(undefined);
});

const type = (label: string | RegExp, value: string) => fireEvent.change(screen.getByLabelText(label), { target: { value } });

describe("Content view", () => {
  it("judges the draft against every page of the newest crawl, read a page of rows at a time", async () => {
    // The page that overlaps the draft sits on the second page of rows.
    const rows = Array.from({ length: 700 }, (_, i) => ({
      url: `https://shop.test/p${i}`,
      title: i === 650 ? "Solar fountain pumps guide" : `Garden item ${i}`,
      h1: "",
      wordCount: 300,
      statusCode: 200,
    }));
    const core = scriptedCore({
      load_selected_project: () => "7",
      list_crawl_views: () => [{ id: 9, urlCount: 700 }],
      load_crawl_page_members: storedCrawlPages(rows),
    });
    fakeService({
      "GET /content": () => ({ status: 200, body: [] }),
      "POST /ai/generate": () => ({ status: 200, body: { content: "Links" } }),
    });
    render(<ContentView />);
    type("Topic or primary keyword", "Solar fountain pumps");
    type("Draft", "Solar fountain pumps guide for ponds");
    expect(await screen.findByText("100% overlap: https://shop.test/p650")).toBeTruthy();
    expect(core.calls.filter((c) => c.command === "load_crawl_page_members").map((c) => [c.args.crawlId, c.args.offset, c.args.members])).toEqual([
      [9, 0, "url,title,h1,wordCount"],
      [9, 500, "url,title,h1,wordCount"],
    ]);
    expect((screen.getByRole("button", { name: "Internal links" }) as HTMLButtonElement).disabled).toBe(false);
  });

  it("generates an outline, saves it as a version with its prompt and reopens a saved one", async () => {
    const documents: unknown[] = [];
    const service = fakeService({
      "GET /content": () => ({ status: 200, body: documents }),
      "POST /ai/generate": () => ({ status: 200, body: { content: "# Outline\nPond pumps" } }),
      "POST /content": () => {
        documents.push(saved);
        return { status: 201, body: saved };
      },
    });
    render(<ContentView />);
    type("Topic or primary keyword", "Pond pumps");
    type("Draft", "Pond pumps draft");
    fireEvent.click(screen.getByRole("button", { name: "Outline" }));
    expect(await screen.findByText("outline generated from supplied evidence.")).toBeTruthy();
    expect((service.calls("POST /ai/generate")[0]?.body as { task: string }).task).toBe("outline");
    fireEvent.click(screen.getByRole("button", { name: "Save version" }));
    expect(await screen.findByText("Version saved")).toBeTruthy();
    expect(service.calls("POST /content")[0]?.body).toEqual({ projectId: 7, title: "Pond pumps", stage: "outline", body: "# Outline\nPond pumps", prompt: "outline: Pond pumps" });
    expect(await screen.findByText(/outline · version 2 ·/)).toBeTruthy();
    // Without a stored crawl there is no inventory to link from.
    expect((screen.getByRole("button", { name: "Internal links" }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(screen.getByRole("button", { name: "Open" }));
    expect((screen.getByLabelText("Draft") as HTMLTextAreaElement).value).toBe("## Pumps\nStored body");
    // The gates judge the editor's draft: most fail, so the document cannot leave.
    expect(screen.getByText("Blocked")).toBeTruthy();
    expect((screen.getByRole("button", { name: "CMS draft" }) as HTMLButtonElement).disabled).toBe(true);
  });

  it("says which provider to set up when AI drafting is not configured", async () => {
    fakeService({
      "GET /content": () => ({ status: 200, body: [] }),
      "POST /ai/generate": () => ({ status: 409, body: { error: "The AI provider is not set up: add it in Settings → Integrations." } }),
    });
    render(<ContentView />);
    type("Topic or primary keyword", "Pond pumps");
    fireEvent.click(screen.getByRole("button", { name: "Brief" }));
    expect(await screen.findByText("The AI provider is not set up: add it in Settings → Integrations.")).toBeTruthy();
  });

  it("hands its topic and draft to Content Grade, once", async () => {
    fakeService({ "GET /content": () => ({ status: 200, body: [] }), "GET /brand-voice": () => ({ status: 200, body: null }) });
    const navigate = vi.fn();
    const first = render(<ContentView navigate={navigate} />);
    type("Topic or primary keyword", "pond pumps");
    type("Draft", "# Pond pumps\nA draft");
    fireEvent.click(screen.getByRole("button", { name: "Grade this draft in Content Grade" }));
    expect(navigate).toHaveBeenCalledWith("Content Grade");
    first.unmount();

    const grade = render(<ContentGradeView navigate={navigate} />);
    expect((screen.getByLabelText("Target query") as HTMLInputElement).value).toBe("pond pumps");
    expect((screen.getByLabelText("Draft") as HTMLTextAreaElement).value).toBe("# Pond pumps\nA draft");
    grade.unmount();
    render(<ContentGradeView navigate={navigate} />);
    expect((screen.getByLabelText("Target query") as HTMLInputElement).value).toBe("");
  });
});
