import { expect, it } from "vitest";
import { incomingLinks, richResultsUrl, rowIssues, schemaValidatorUrl } from "../../../src/views/crawl/inspector";

const clean = { url: "https://e.com/a", status: 200, contentType: "text/html; charset=utf-8", indexability: "Indexable", title: "T", description: "D", h1: "H", canonical: "https://e.com/a" };

it.each([
  [clean, []],
  [{ ...clean, indexability: "Non-indexable: noindex", title: "", canonical: "" }, ["Non-indexable: noindex", "Missing title", "Missing canonical"]],
  // Only a 2xx HTML page can miss a title: a redirect, an error or an image cannot.
  [{ ...clean, status: 301, indexability: "Non-indexable: redirect", title: "", canonical: "" }, ["HTTP status 301", "Non-indexable: redirect"]],
  [{ ...clean, status: 200, contentType: "image/png", title: "", description: "", h1: "", canonical: "" }, []],
  [
    { ...clean, securityIssues: ["Mixed content"], audit: { structuredDataIssues: ["Bad JSON-LD"], htmlIssues: [""], grammarIssues: ["typo"], grammarError: "server down" } },
    ["Mixed content", "Bad JSON-LD", "typo", "server down"],
  ],
  [{ url: "x" }, ["HTTP status 0"]],
])("issues of %j", (row, expected) => {
  expect(rowIssues(row)).toEqual(expected);
});

it("finds incoming links regardless of a trailing slash", () => {
  const rows = [
    { url: "https://e.com/1", outgoingUrls: ["https://e.com/a/"] },
    { url: "https://e.com/2", outgoingUrls: ["https://e.com/b"] },
    { url: "https://e.com/3", outgoingUrls: ["https://e.com/a"] },
  ];
  expect(incomingLinks("https://e.com/a", rows).map((r) => r.url)).toEqual(["https://e.com/1", "https://e.com/3"]);
  expect(incomingLinks("https://e.com/b/", rows).map((r) => r.url)).toEqual(["https://e.com/2"]);
});

it("encodes the address into the validators' links", () => {
  expect(richResultsUrl("https://e.com/?a=1&b=2")).toBe("https://search.google.com/test/rich-results?url=https%3A%2F%2Fe.com%2F%3Fa%3D1%26b%3D2");
  expect(schemaValidatorUrl("https://e.com/#x")).toBe("https://validator.schema.org/#url=https%3A%2F%2Fe.com%2F%23x");
});
