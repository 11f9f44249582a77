import { afterEach, describe, expect, it } from "vitest";
import { cleanup, render, screen, waitFor } from "@testing-library/react";
import { GraphTab, type GraphSettings } from "../../../src/views/toolbench/GraphTab";
import { addRows, emptyCrawlGraph } from "../../../src/views/toolbench/graph";

afterEach(cleanup);

// A crawl larger than one ranking slice and a node limit larger than one render slice, so the
// filtered ranking and the nodes both arrive over several tasks.
function bigGraph() {
  const graph = emptyCrawlGraph();
  const rows = Array.from({ length: 9000 }, (_, i) => ({
    url: `https://site.test/${i % 2 ? "shop" : "blog"}/${i}`,
    title: `Page ${i}`,
    status: 200,
    contentType: "text/html",
    indexability: "Indexable",
    depth: 1 + (i % 4),
    inlinks: i % 9,
    outgoingUrls: [],
  }));
  for (let at = 0; at < rows.length; at += 500) addRows(graph, rows.slice(at, at + 500));
  return graph;
}

const settings = (over: Partial<GraphSettings>): GraphSettings => ({ filter: "", layout: "crawl-depth", colourMode: "status", nodeLimit: "500", selectedUrl: "", ...over });

describe("crawl graph on a large crawl", () => {
  it("filters over every page and renders every visible node, best ranked first", async () => {
    render(<GraphTab graph={bigGraph()} settings={settings({ filter: "/SHOP/", nodeLimit: "1000" })} onChange={() => undefined} />);
    await waitFor(() => expect(screen.getByText("1000 of 4500 visible nodes")).toBeTruthy());
    await waitFor(() => expect(document.querySelectorAll(".graph-node")).toHaveLength(1000));
    // Shop pages are the odd ones, so the shallowest sit at depth 2; the most linked of those lead.
    expect(document.querySelector(".graph-node")?.getAttribute("title")).toMatch(/^https:\/\/site\.test\/shop\/\d+\nDepth 2 · 8 inlinks$/);
  });
});
