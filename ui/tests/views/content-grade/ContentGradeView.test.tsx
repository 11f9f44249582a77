import { afterEach, describe, expect, it } from "vitest";
import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { setTransport } from "../../../src/core/transport";
import { clearRequestCache } from "../../../src/data/requestCache";
import { ContentGradeView } from "../../../src/views/content-grade/ContentGradeView";
import { fakeService } from "../../fakeService";
import { scriptedCore } from "../crawl/scriptedCore";

afterEach(() => {
  cleanup();
  clearRequestCache();
  setTransport(undefined);
});

const page = (extra: string) => `<html><body>\n<h1>Pumps</h1>\n<h2>Solar</h2>\n<p>pumping filtration ${extra}</p></body></html>`;

describe("Content Grade view", () => {
  it("lays the stored profile over the defaults, saves it whole and benchmarks the pages that could be read", async () => {
    scriptedCore({
      load_selected_project: () => "7",
      inspect_url_html: (args) => {
        if (args.url === "https://r.test/broken") return Promise.reject("Connection refused");
        return { sourceHtml: page(String(args.url)), renderedHtml: "", finalUrl: "", redirectChain: [], extractionResult: null, responseHeaders: [] };
      },
    });
    const service = fakeService({
      "GET /brand-voice": () => ({ status: 200, body: { projectId: 7, tone: "Plain", extra: 1 } }),
      "PUT /brand-voice": (body) => ({ status: 200, body }),
      "GET /serp/search": () => ({ status: 200, body: { organic: [{ link: "https://r.test/a" }, { link: "https://r.test/broken" }, { link: "https://r.test/b" }] } }),
    });
    render(<ContentGradeView />);
    await waitFor(() => expect((screen.getByLabelText("Tone") as HTMLInputElement).value).toBe("Plain"));
    expect((screen.getByLabelText("Forbidden claims") as HTMLTextAreaElement).value).toBe("guaranteed rankings, fabricated statistics");
    fireEvent.click(screen.getByRole("button", { name: "Save profile" }));
    expect(await screen.findByText("Brand voice profile saved.")).toBeTruthy();
    expect(service.calls("PUT /brand-voice?projectId=7")[0]?.body).toMatchObject({ projectId: 7, tone: "Plain", extra: 1, examples: "" });

    fireEvent.change(screen.getByLabelText("Target query"), { target: { value: "pond pumps" } });
    fireEvent.click(screen.getByRole("button", { name: "Load competitor benchmark" }));
    expect(await screen.findByText("Based on 2 retrievable TOP 10 pages: 5 average words, 2 headings.")).toBeTruthy();
    expect(service.sent.some((r) => r.path === "/serp/search?q=pond%20pumps")).toBe(true);
    fireEvent.change(screen.getByLabelText("Draft"), { target: { value: "pond filtration" } });
    expect(screen.getByText("filtration").closest(".grade-chip")?.className).toContain("covered");
    expect(screen.getByText("pumping").closest(".grade-chip")?.className).not.toContain("covered");
  });

  it("shows why opening failed", async () => {
    scriptedCore({ load_selected_project: () => "7" });
    fakeService({ "GET /brand-voice": () => ({ status: 404, body: { error: "Project not found" } }) });
    render(<ContentGradeView />);
    expect(await screen.findByText("ApiError: Project not found")).toBeTruthy();
  });
});
