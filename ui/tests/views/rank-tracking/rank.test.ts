import { describe, expect, it } from "vitest";
import { hostKey, rankOf } from "../../../src/views/rank-tracking/rankCheck";
import { keywordsOf, movementOf, positionText, trackedDomain } from "../../../src/views/rank-tracking/rankPanel";

describe("host key", () => {
  it.each([
    ["example.com", "example.com"],
    ["https://WWW.Example.com/pricing?x=1", "example.com"],
    ["www.www.example.com", "www.example.com"],
    ["blog.example.com", "blog.example.com"],
    ["http://shop.www.example.com/", "shop.www.example.com"],
    ["a b/c", "a b"],
  ])("%s", (text, key) => {
    expect(hostKey(text)).toBe(key);
  });

  it("the form's fallback trims and keeps the case", () => {
    expect(hostKey("  www.Not A Host/x ", "trimmed")).toBe("Not A Host");
  });
});

const results = (hosts: string[]) => hosts.map((h, i) => ({ link: `https://${h}/page`, position: i + 1 }));

describe("position among the top 100", () => {
  it("matches the bare host, not a subdomain, and takes the stated position", () => {
    const organic = [{ link: "https://blog.example.com/a", position: 1 }, { link: "https://www.example.com/b", position: 2 }];
    expect(rankOf(organic, "https://www.Example.com/")).toEqual({ position: 2, rankingUrl: "https://www.example.com/b" });
  });

  it("uses the place in the list when the result has no position", () => {
    const organic = ["a.test", "b.test", "c.test", "d.test", "example.com"].map((h) => ({ link: `https://${h}/` }));
    expect(rankOf(organic, "example.com").position).toBe(5);
  });

  it("gives 0 beyond place 100 and for a missing list", () => {
    const organic = [...results(Array.from({ length: 100 }, (_, i) => `other${i}.test`)), { link: "https://example.com/", position: 101 }];
    expect(rankOf(organic, "example.com")).toEqual({ position: 0, rankingUrl: "" });
    expect(rankOf(undefined, "example.com")).toEqual({ position: 0, rankingUrl: "" });
  });
});

describe("rank panel rules", () => {
  it("splits keywords at commas, semicolons and line breaks, in typed order", () => {
    expect(keywordsOf("seo audit, crawl budget;\n  log files \n\n,")).toEqual(["seo audit", "crawl budget", "log files"]);
  });

  it("stores the bare host of a typed URL, or the project's address when nothing is typed", () => {
    expect(trackedDomain("https://www.Example.com/blog", "")).toBe("example.com");
    expect(trackedDomain("  ", "https://www.site.test/")).toBe("site.test");
    expect(trackedDomain("", "")).toBe("");
  });

  it.each([
    { position: 5, previous: null, text: "96 up", kind: "up", shown: "#5" },
    { position: 0, previous: 0, text: "No change", kind: "same", shown: ">100" },
    { position: 12, previous: 4, text: "8 down", kind: "down", shown: "#12" },
    { position: null, previous: null, text: "No change", kind: "same", shown: "—" },
  ])("$position after $previous", ({ position, previous, text, kind, shown }) => {
    expect(movementOf(position, previous)).toEqual({ kind, text });
    expect(positionText(position)).toBe(shown);
  });
});
