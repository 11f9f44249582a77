import { describe, expect, it } from "vitest";
import {
  DEFAULT_FORM_OPTIONS,
  buildCrawlOptions,
  formOptionsFromSettings,
  parseHeaderText,
  parseLoginFields,
  profileConfigJson,
  restoreProfile,
  type FormOptions,
} from "../../../src/views/crawl/crawlOptions";

const form = (over: Partial<FormOptions> = {}): FormOptions => ({ ...DEFAULT_FORM_OPTIONS, ...over });

describe("buildCrawlOptions", () => {
  it("leaves maxDepth out when it is 0 (unlimited) and sends it otherwise", () => {
    expect("maxDepth" in buildCrawlOptions(form(), "", "static", [])).toBe(false);
    expect(buildCrawlOptions(form({ maxDepth: 3 }), "", "static", []).maxDepth).toBe(3);
  });

  it("splits lists, never sends a renderer address, and keeps zero limits as 0", () => {
    const options = buildCrawlOptions(
      form({
        stripParameters: " a, ,b ,",
        rewriteRules: " x => y \n\n  \nz => ",
        excludeContentSelectors: "nav\r\n\r\n footer ",
        customRobotsRules: "Disallow: /a\n",
        proxyUrl: "http://p1\nhttp://p2",
      }),
      "",
      "javascript",
      [],
    );
    expect(options.stripParameters).toEqual(["a", "b"]);
    expect(options.preserveParameters).toEqual([]);
    expect(options.rewriteRules).toEqual(["x => y", "z =>"]);
    expect(options.excludeContentSelectors).toEqual(["nav", "footer"]);
    expect(options.customRobotsRules).toEqual(["Disallow: /a"]);
    expect(options.proxyUrl).toBe("http://p1\nhttp://p2");
    expect(options.renderJavascript).toBe(true);
    expect(options.maxPageSizeKb).toBe(0);
    expect(options.maxLinksPerPage).toBe(0);
    expect("rendererUrl" in options).toBe(false);
  });

  it("sends the extraction schemas in list order, without their ids", () => {
    const options = buildCrawlOptions(form(), "", "static", [
      { id: 9, name: "price", mode: "css", expression: ".price" },
      { id: 2, name: "sku", mode: "regex", expression: "SKU-\\d+" },
    ]);
    expect(options.customExtractions).toEqual([
      { name: "price", mode: "css", expression: ".price" },
      { name: "sku", mode: "regex", expression: "SKU-\\d+" },
    ]);
    expect(options.renderJavascript).toBe(false);
  });
});

describe("header and login-field text", () => {
  it.each([
    ["A: b: c", { A: "b: c" }],
    ["X-Test:", {}],
    ["no colon here", {}],
    [": value", {}],
    ["  Name :  v  \nName: later", { Name: "later" }],
  ])("header text %j", (text, expected) => {
    expect(parseHeaderText(text)).toEqual(expected);
  });

  it.each([
    ["token=", { token: "" }],
    ["=x", {}],
    ["no equals", {}],
    [" user = a=b ", { user: "a=b" }],
  ])("login fields %j", (text, expected) => {
    expect(parseLoginFields(text)).toEqual(expected);
  });
});

describe("settings and profiles", () => {
  it("takes settings values in the form's types and defaults for missing ones; secrets never prefill", () => {
    const f = formOptionsFromSettings({
      maxDepth: null,
      timeout: "30",
      respectRobots: false,
      stripParameters: ["a", "b"],
      excludeContentSelectors: ["main", "nav"],
      cookies: "sid=1",
      loginFields: "user=x",
      loginUrl: "https://example.com/login",
      customHeaders: { A: "b" },
    });
    expect(f.maxDepth).toBe(0);
    expect(f.timeout).toBe(30);
    expect(f.respectRobots).toBe(false);
    expect(f.stripParameters).toBe("a,b");
    expect(f.excludeContentSelectors).toBe("main\nnav");
    expect([f.cookies, f.loginFields, f.loginUrl]).toEqual(["", "", ""]);
    expect(f.customHeaders).toEqual({});
    expect(formOptionsFromSettings(undefined)).toEqual(DEFAULT_FORM_OPTIONS);
  });

  it("archives without credential keys and restores only the restorable keys", () => {
    const json = profileConfigJson(form({ cookies: "sid=1", proxyUrl: "http://u:p@proxy", maxRedirects: 7 }), "javascript");
    const stored = JSON.parse(json) as Record<string, unknown>;
    for (const key of ["cookies", "loginFields", "customHeaders", "proxyUrl"]) expect(key in stored).toBe(false);
    expect(Object.keys(stored).slice(-2)).toEqual(["renderMode", "headerText"]);
    expect(stored.headerText).toBe("");

    const current = form({ maxRedirects: 20, languageToolEnabled: true, loginUrl: "https://a/login" });
    const restored = restoreProfile(current, "static", JSON.stringify({ maxDepth: 2, renderMode: "javascript", languageToolEnabled: false, loginUrl: "" }));
    expect(restored.form.maxRedirects).toBe(20);
    expect(restored.form.maxDepth).toBe(2);
    expect(restored.form.languageToolEnabled).toBe(true);
    expect(restored.form.loginUrl).toBe("https://a/login");
    expect(restored.renderMode).toBe("javascript");
    expect(restoreProfile(current, "static", JSON.stringify({ renderMode: "other" })).renderMode).toBe("static");
    expect(() => restoreProfile(current, "static", "{bad")).toThrow();
  });
});
