import { describe, expect, it } from "vitest";
import { healthClass, healthLine, healthTooltip, loginFieldsText, pacRoute, parseSessionActions, toHealthRow } from "../../../src/views/network-settings/networkSettings";

describe("parseSessionActions", () => {
  it.each([
    ["fill | input[name=q] | a|b", [{ type: "fill", selector: "input[name=q]", value: "a|b" }]],
    ["wait | 500", [{ type: "wait", ms: 500 }]],
    ["click | button[type=submit]", [{ type: "click", selector: "button[type=submit]" }]],
    ["waitFor | .dashboard", [{ type: "waitFor", selector: ".dashboard" }]],
    ["press | #q | Enter", [{ type: "press", selector: "#q", key: "Enter" }]],
    ["navigate | https://a.test/?x=1|2", [{ type: "navigate", url: "https://a.test/?x=1|2" }]],
    // Missing pieces stay out of the object rather than becoming empty strings.
    ["fill", [{ type: "fill" }]],
    ["press | #q", [{ type: "press", selector: "#q" }]],
    ["\n  \n | ignored\nclick | a", [{ type: "click", selector: "a" }]],
  ])("%j", (text, expected) => {
    expect(parseSessionActions(text)).toEqual(expected);
  });

  it("names the line of an unknown type, blank lines counted", () => {
    expect(() => parseSessionActions("click | a\n\nscroll | x")).toThrow("Session action 3 uses unsupported type “scroll”.");
  });
});

describe("proxy health and PAC texts", () => {
  it.each([
    [90, "health-good"],
    [89.9, "health-warn"],
    [60, "health-warn"],
    [59, "health-bad"],
    [0, "health-bad"],
  ])("rate %d is %s", (rate, cls) => {
    expect(healthClass(rate)).toBe(cls);
  });

  it("shows 9 of 10 with the rounded latency and the last status when there is no error", () => {
    const row = toHealthRow({ proxy: "http://p:8080", attempts: 10, successes: 9, successRate: 90, averageLatencyMs: 120.6, lastStatus: 204, lastError: "" });
    expect(healthLine(row)).toBe("9/10 successful · 121 ms avg");
    expect(healthTooltip(row)).toBe("Last HTTP status: 204");
    expect(healthTooltip({ ...row, lastError: "connection refused" })).toBe("connection refused");
  });

  it.each([
    [{ raw: "DIRECT", proxies: [], allowsDirect: true }, "No proxy → DIRECT fallback"],
    [{ raw: "PROXY a:1; SOCKS5 b:2", proxies: ["http://a:1", "socks5://b:2"], allowsDirect: false }, "http://a:1 → socks5://b:2"],
    [{ raw: "PROXY a:1; DIRECT", proxies: ["http://a:1"], allowsDirect: true }, "http://a:1 → DIRECT fallback"],
  ])("PAC route of %j", (result, text) => {
    expect(pacRoute(result)).toBe(text);
  });

  it("writes loaded login fields back as one name=value per line", () => {
    expect(loginFieldsText({ email: "a@b.test", password: "x=y" })).toBe("email=a@b.test\npassword=x=y");
    expect(loginFieldsText(null)).toBe("");
  });
});
