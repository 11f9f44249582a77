import { describe, expect, it } from "vitest";
import type { HtmlInspection } from "../../../src/core/commands";
import {
  extractValue,
  failedResult,
  parseHtml,
  pickerPreview,
  redirectHops,
  resultOf,
  selectorFor,
  urlLines,
  validateExpression,
  type ExtractionMode,
} from "../../../src/views/toolbench/extraction";

const items = Array.from({ length: 120 }, (_, i) => `<li class="item">item ${i}</li>`).join("");
const PAGE = `<!doctype html><html><head><title>Fixture page</title>
<meta name="description" content="A fixed description">
<link rel="canonical" href="https://site.test/canonical">
</head><body><main><h1>Heading</h1><a href="/about">About us</a><p>  </p>
<span data-price="1">Price: 12 EUR</span><span>Price: 30 EUR</span><ul>${items}</ul></main></body></html>`;

const inspection = (over: Partial<HtmlInspection> = {}): HtmlInspection => ({
  sourceHtml: PAGE,
  renderedHtml: "",
  finalUrl: "https://site.test/",
  redirectChain: [],
  extractionResult: null,
  responseHeaders: [],
  ...over,
});

describe("extraction on a fixed page", () => {
  it.each<[ExtractionMode, string, string]>([
    ["css", "meta[name=description]", "A fixed description"],
    ["css", "main a", "/about"],
    ["css", "h1, p", "Heading"],
    ["xpath", '//meta[@name="description"]/@content', "A fixed description"],
    ["xpath", "//h1 | //a", "Heading | About us"],
    ["regex", "Price: (\\d+)", "12 | 30"],
    ["regex", "price: \\d+ eur", "Price: 12 EUR | Price: 30 EUR"],
    // s and m flags: "." crosses the line break, "^" matches after one.
    ["regex", "<title>(.*?)</title>.*?^<meta", "Fixture page"],
  ])("%s %s", (mode, expression, expected) => {
    expect(extractValue(mode, expression, inspection(), parseHtml(PAGE))).toBe(expected);
  });

  it.each<[ExtractionMode, string]>([
    ["css", "li.item"],
    ["regex", "item (\\d+)"],
  ])("%s takes the first 100 values only", (mode, expression) => {
    const values = extractValue(mode, expression, inspection(), parseHtml(PAGE)).split(" | ");
    expect(values).toHaveLength(100);
    expect(values[99]).toMatch(/99$/);
  });

  it.each([
    ["text", "text"],
    [{ h2: ["a", "b"] }, '{"h2":["a","b"]}'],
    [undefined, "null"],
  ])("javascript shows %j as %s", (result, expected) => {
    expect(extractValue("javascript", "return 1", inspection({ extractionResult: result }), parseHtml(PAGE))).toBe(expected);
  });

  it("a redirected URL reports the last hop, the final URL, the title and the canonical", () => {
    const result = resultOf(
      "http://site.test/old",
      "css",
      "title",
      inspection({
        finalUrl: "https://site.test/new",
        redirectChain: [
          { url: "http://site.test/old", status: 301, location: "https://site.test/new" },
          { url: "https://site.test/new", status: 404, location: "" },
        ],
      }),
    );
    expect(result).toEqual({
      url: "http://site.test/old",
      status: 404,
      finalUrl: "https://site.test/new",
      title: "Fixture page",
      canonical: "https://site.test/canonical",
      value: "Fixture page",
      redirects: "1 hop: http://site.test/old (301) → https://site.test/new",
    });
    expect(resultOf("u", "css", "title", inspection()).status).toBe(200);
    expect(failedResult("u", "Error: refused")).toMatchObject({ status: 0, finalUrl: "", value: "Error: refused", redirects: "Error: refused" });
  });

  it.each([
    [[], "https://site.test/", "No redirect"],
    [[{ url: "https://site.test/", status: 200, location: "" }], "https://site.test/", "No redirect"],
    // A 3xx without a Location is where the walk stopped, not a hop.
    [[{ url: "https://site.test/", status: 304, location: "" }], "https://site.test/", "No redirect"],
    [
      [
        { url: "http://a.test/", status: 301, location: "https://a.test/" },
        { url: "https://a.test/", status: 302, location: "/home" },
        { url: "https://a.test/home", status: 200, location: "" },
      ],
      "https://a.test/home",
      "2 hops: http://a.test/ (301) → https://a.test/ (302) → https://a.test/home",
    ],
  ])("redirect hops of %j", (chain, finalUrl, expected) => {
    expect(redirectHops(chain, finalUrl)).toBe(expected);
  });
});

describe("expression validation", () => {
  it.each<[ExtractionMode, string, string | RegExp]>([
    ["css", "   ", "Enter an extraction expression."],
    ["javascript", "document.title", "Script must return a serializable value."],
    ["javascript", "const returned = 1; returned", "Script must return a serializable value."],
    ["javascript", "return document.title", ""],
    ["regex", "(unclosed", /./],
    ["regex", "a(b)c", ""],
    ["css", "main >", /./],
    ["css", "meta[name=description]", ""],
    ["xpath", "//[", /./],
    ["xpath", "//meta/@content", ""],
  ])("%s %j", (mode, expression, expected) => {
    const message = validateExpression(mode, expression);
    if (typeof expected === "string") expect(message).toBe(expected);
    else expect(message).toMatch(expected);
  });
});

describe("URL list", () => {
  it("keeps trimmed non-empty lines and only the first 1,000 of 1,200", () => {
    const text = Array.from({ length: 1200 }, (_, i) => ` https://site.test/${i} \n\n`).join("");
    const urls = urlLines(text);
    expect(urls).toHaveLength(1000);
    expect(urls[0]).toBe("https://site.test/0");
    expect(urls[999]).toBe("https://site.test/999");
  });
});

describe("visual picker", () => {
  it("removes everything that runs, submits, navigates or embeds, and adds the base and the style", () => {
    const html = pickerPreview(
      inspection({
        renderedHtml: `<html><head><base href="https://evil.test/"><meta http-equiv="Refresh" content="0;url=x"><script>x()</script></head>
<body onload="x()"><div ONCLICK="x()" onmouseover="y()" class="a">Text</div><form><input></form><iframe src="x"></iframe><object></object><embed></body></html>`,
        finalUrl: "https://site.test/page",
      }),
    );
    expect(html.startsWith("<!doctype html><html>")).toBe(true);
    const doc = parseHtml(html);
    expect(doc.querySelectorAll("script, iframe, object, embed, form, meta").length).toBe(0);
    expect([...doc.querySelectorAll("base")].map((b) => b.getAttribute("href"))).toEqual(["https://site.test/page"]);
    expect(doc.head.firstElementChild?.tagName).toBe("BASE");
    expect(html).not.toMatch(/\bon[a-z]+=/i);
    expect(doc.querySelector("style")?.textContent).toContain(".__quillfen_picker_hover{outline:3px solid #22e394!important");
  });

  it("falls back to the source HTML when nothing was rendered", () => {
    expect(pickerPreview(inspection())).toContain("<h1>Heading</h1>");
  });

  const doc = parseHtml(`<html><body><div id="wrap"><section class="one two three __quillfen_picker_hover"><p>a</p><p>b</p></section>
<ul><li>x</li><li><span class="__quillfen_picker_hover">y</span></li></ul><b id="a:b">c</b></div></body></html>`);
  it.each([
    ["b", "#a\\:b"],
    ["section p:nth-of-type(2)", "div > section.one.two > p:nth-of-type(2)"],
    ["li span", "div > ul > li:nth-of-type(2) > span"],
  ])("%s gives %s", (query, expected) => {
    const element = doc.querySelector(query)!;
    expect(selectorFor(element)).toBe(expected);
    // The generated selector finds the clicked element again.
    expect(doc.querySelector(selectorFor(element))).toBe(element);
  });

  it("stops after five steps", () => {
    const deep = parseHtml("<body><div><div><div><div><div><div><em>x</em></div></div></div></div></div></div></body>");
    expect(selectorFor(deep.querySelector("em")!)).toBe("div > div > div > div > em");
  });
});
