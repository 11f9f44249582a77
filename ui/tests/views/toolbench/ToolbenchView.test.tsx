import { afterEach, describe, expect, it } from "vitest";
import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { setTransport } from "../../../src/core/transport";
import { clearRequestCache } from "../../../src/data/requestCache";
import { ToolbenchView } from "../../../src/views/toolbench/ToolbenchView";
import { fakeService } from "../../fakeService";
import { scriptedCore } from "../crawl/scriptedCore";

const page = (title: string) => `<html><head><title>${title}</title></head><body><h2>A</h2></body></html>`;

function open(selected = "5") {
  const core = scriptedCore({
    load_selected_project: () => selected,
    list_crawl_views: () => [],
    inspect_url_html: (args) =>
      String(args.url).includes("down")
        ? Promise.reject("Connection refused")
        : { sourceHtml: page(String(args.url)), renderedHtml: "", finalUrl: String(args.url), redirectChain: [], extractionResult: ["A"], responseHeaders: [] },
  });
  const service = fakeService({ "GET /extraction-schemas": () => ({ status: 200, body: [] }) });
  render(<ToolbenchView />);
  return { core, service };
}

const cells = () => [...document.querySelectorAll(".toolbench-table tbody tr")].map((r) => [...r.querySelectorAll("td")].map((td) => td.textContent));

afterEach(() => {
  cleanup();
  clearRequestCache();
  setTransport(undefined);
});

describe("Toolbench view", () => {
  it("inspects the URLs one by one in JavaScript mode and keeps going after a failure", async () => {
    const { core } = open();
    await waitFor(() => expect(core.count("list_crawl_views")).toBe(1));
    fireEvent.click(screen.getByRole("tab", { name: "Extraction" }));
    fireEvent.change(screen.getByLabelText("URLs, one per line"), { target: { value: "https://a.test/\n\n https://down.test/ \nhttps://b.test/" } });
    fireEvent.click(screen.getByLabelText("Extraction type"));
    fireEvent.click(screen.getByRole("option", { name: "JavaScript function body" }));
    const script = screen.getByLabelText("JavaScript function body");
    fireEvent.change(script, { target: { value: "document.title" } });
    expect(screen.getByText("Script must return a serializable value.")).toBeTruthy();
    expect((screen.getByRole("button", { name: "Inspect URLs" }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.change(script, { target: { value: "return [...document.querySelectorAll('h2')].map(n => n.textContent)" } });
    fireEvent.click(screen.getByRole("button", { name: "Inspect URLs" }));
    await waitFor(() => expect(cells()).toHaveLength(3));
    expect(cells()).toEqual([
      ["https://a.test/", "200", "https://a.test/", "https://a.test/", "", '["A"]'],
      ["https://down.test/", "0", "", "", "", "Connection refused"],
      ["https://b.test/", "200", "https://b.test/", "https://b.test/", "", '["A"]'],
    ]);
    const sent = core.calls.filter((c) => c.command === "inspect_url_html").map((c) => c.args);
    expect(sent.map((a) => [a.url, a.renderJavascript, typeof a.extractionScript])).toEqual([
      ["https://a.test/", true, "string"],
      ["https://down.test/", true, "string"],
      ["https://b.test/", true, "string"],
    ]);
  });

});
