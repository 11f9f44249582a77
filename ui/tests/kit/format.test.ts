import { describe, expect, it } from "vitest";
import {
  capitalize,
  formatBytes,
  formatCount,
  formatDateTime,
  issueSeverityClass,
  segmentMatches,
  validateWebsiteUrl,
  localOriginOf,
} from "../../src/kit/format";

describe("formatBytes", () => {
  it.each([
    [0, "0 B"],
    [-5, "0 B"],
    [Number.NaN, "0 B"],
    [512, "512 B"],
    [1536, "1.5 KB"],
    [10240, "10 KB"],
    [1048576, "1.0 MB"],
    [5 * 1024 ** 4, "5.0 TB"],
    [2048 * 1024 ** 4, "2048 TB"],
  ])("%d gives %s", (n, expected) => expect(formatBytes(n)).toBe(expected));
});

describe("formatCount and friends", () => {
  it("shows 9,999 in full and larger values compactly, null as a dash", () => {
    expect(formatCount(9999)).toBe(new Intl.NumberFormat().format(9999));
    expect(formatCount(12345)).toBe(new Intl.NumberFormat(undefined, { notation: "compact", maximumFractionDigits: 0 }).format(12345));
    expect(formatCount(null)).toBe("—");
    expect(formatCount(1.2345, 2)).toBe(new Intl.NumberFormat(undefined, { maximumFractionDigits: 2 }).format(1.23));
  });
  it("formats dates and capitalises", () => {
    expect(formatDateTime("")).toBe("—");
    expect(formatDateTime("2026-01-02T03:04:05Z")).not.toBe("—");
    expect(capitalize("crawl")).toBe("Crawl");
    expect(capitalize("")).toBe("");
  });
  it.each([
    [{ impact: "High", priority: 150 }, "critical"],
    [{ impact: "High", priority: 100 }, "warning"],
    [{ impact: "Low", priority: 900 }, "opportunity"],
    [{ impact: "Medium", priority: 200 }, "warning"],
  ])("issueSeverityClass(%o) is %s", (group, expected) => expect(issueSeverityClass(group)).toBe(expected));
});

describe("validateWebsiteUrl", () => {
  const root = "Enter the website root without a path, query or fragment.";
  const domain = "Enter a valid public domain, for example example.com.";
  it.each([
    ["Example.COM/", { ok: true, value: "https://example.com" }],
    ["http://shop.example.co.uk:8080", { ok: true, value: "http://shop.example.co.uk:8080" }],
    ["https://example.com:443/", { ok: true, value: "https://example.com" }],
    ["   ", { ok: false, error: "Website domain is required." }],
    ["exa mple.com", { ok: false, error: "Enter a URL without spaces." }],
    ["https://", { ok: false, error: "Enter a valid website URL, for example https://example.com." }],
    ["ftp://example.com", { ok: false, error: "Website URL must use http:// or https://." }],
    ["https://user:pw@example.com", { ok: false, error: "Website URL cannot contain a username or password." }],
    ["example.com/blog", { ok: false, error: root }],
    ["example.com/?q=1", { ok: false, error: root }],
    ["example.com/#top", { ok: false, error: root }],
    // Sites only this machine or network reaches are valid projects too.
    ["192.168.1.10", { ok: true, value: "https://192.168.1.10" }],
    ["localhost", { ok: true, value: "https://localhost" }],
    ["http://127.0.0.1:18777/", { ok: true, value: "http://127.0.0.1:18777" }],
    ["http://[::1]:8080", { ok: true, value: "http://[::1]:8080" }],
    ["intranet", { ok: true, value: "https://intranet" }],
    ["staging.shop.test", { ok: true, value: "https://staging.shop.test" }],
    ["printer.local", { ok: true, value: "https://printer.local" }],
    ["8.8.8.8", { ok: false, error: domain }],
    ["172.32.0.1", { ok: false, error: domain }],
    ["[2001:db8::1]", { ok: false, error: domain }],
    ["under_score", { ok: false, error: domain }],
    ["-bad.example.com", { ok: false, error: domain }],
    ["under_score.example.com", { ok: false, error: domain }],
  ])("%s", (text, expected) => expect(validateWebsiteUrl(text)).toEqual(expected));
});

describe("localOriginOf", () => {
  it.each([
    ["http://127.0.0.1:18777/page", "127.0.0.1:18777"],
    ["https://LOCALHOST/", "localhost:443"],
    ["http://site.test", "site.test:80"],
    ["http://app.localhost:3000/", "app.localhost:3000"],
    ["http://10.1.2.3:8080/", "10.1.2.3:8080"],
    ["http://172.31.255.255/", "172.31.255.255:80"],
    ["http://169.254.1.1/", "169.254.1.1:80"],
    ["http://[::1]:8080/", "[::1]:8080"],
    ["http://[fd00::5]/", "[fd00::5]:80"],
    ["http://[fe80::1]/", "[fe80::1]:80"],
    ["http://[::ffff:192.168.0.1]/", "[::ffff:c0a8:1]:80"],
    ["http://intranet/", "intranet:80"],
    ["https://example.com/", null],
    ["http://172.32.0.1/", null],
    ["http://11.0.0.1/", null],
    ["http://[2001:db8::1]/", null],
    ["http://[::ffff:8.8.8.8]/", null],
    ["ftp://localhost/", null],
    ["localhost", null],
    ["", null],
  ])("%s", (text, expected) => expect(localOriginOf(text)).toBe(expected));
});

describe("segmentMatches", () => {
  const row = { url: "https://Example.com/Blog/post", title: "Hello World", status: 204 };
  it.each([
    [{ field: "status", operator: "range", value: "200-299" }, true],
    [{ field: "status", operator: "range", value: "300-399" }, false],
    [{ field: "status", operator: "range", value: "abc" }, false],
    [{ field: "url", operator: "contains", value: "/blog/" }, true],
    [{ field: "url", operator: "startsWith", value: "HTTPS://example" }, true],
    [{ field: "title", operator: "equals", value: "hello world" }, true],
    [{ field: "title", operator: "regex", value: "^hello\\s" }, true],
    [{ field: "title", operator: "regex", value: "([" }, false],
    [{ field: "missing", operator: "contains", value: "" }, true],
    [{ field: "missing", operator: "equals", value: "x" }, false],
  ])("%o → %s", (segment, expected) => expect(segmentMatches(row, segment)).toBe(expected));
  it("does not match 301 in the 2xx range", () => {
    expect(segmentMatches({ status: 301 }, { field: "status", operator: "range", value: "200-299" })).toBe(false);
  });
});
