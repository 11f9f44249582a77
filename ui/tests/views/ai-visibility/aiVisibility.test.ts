import { describe, expect, it } from "vitest";
import { rates, readAnswers, splitCompetitors, trend } from "../../../src/views/ai-visibility/aiVisibility";

const answer = (createdAt: string, extra: Record<string, unknown> = {}) => ({
  id: 1,
  engine: "openai",
  answer: "",
  createdAt,
  mentioned: false,
  citations: [],
  competitorMentions: [],
  ...extra,
});

describe("the four rates", () => {
  it.each([
    [
      "one of two mentions the brand, two competitor mentions in all",
      [answer("2026-03-01", { mentioned: true, competitorMentions: ["A"], citations: ["https://x.test"] }), answer("2026-03-01", { competitorMentions: ["B"] })],
      { runs: 2, mentionRate: 50, citationRate: 50, shareOfVoice: 33 },
    ],
    [
      "no competitors: every mention is the brand's",
      [answer("2026-03-01", { mentioned: true }), answer("2026-03-02")],
      { runs: 2, mentionRate: 50, citationRate: 0, shareOfVoice: 100 },
    ],
    ["no mentions at all", [answer("2026-03-01")], { runs: 1, mentionRate: 0, citationRate: 0, shareOfVoice: 0 }],
    // A failed run may still carry stale members; it counts nowhere.
    [
      "only failed runs",
      [answer("2026-03-01", { error: "Assistant unreachable", mentioned: true, competitorMentions: ["A"] })],
      { runs: 0, mentionRate: 0, citationRate: 0, shareOfVoice: 0 },
    ],
    ["nothing", [], { runs: 0, mentionRate: 0, citationRate: 0, shareOfVoice: 0 }],
  ])("%s", (_, list, expected) => {
    expect(rates(readAnswers(list))).toEqual(expected);
  });
});

describe("the day trend", () => {
  it("buckets by the service's date across a month end, in date order, without empty days", () => {
    const days = trend(
      readAnswers([
        answer("2026-02-01T00:10:00Z", { mentioned: true }),
        answer("2026-01-31T23:59:00Z", { citations: ["https://x.test"] }),
        answer("2026-01-31T08:00:00Z", { mentioned: true, citations: ["https://y.test"] }),
        answer("2026-02-03T09:00:00Z", { error: "failed" }),
      ]),
    );
    expect(days.map(({ day, label, runs, mentions, citations, mentionRate, citationRate }) => [day, label, runs, mentions, citations, mentionRate, citationRate])).toEqual([
      ["2026-01-31", "01-31", 2, 1, 2, 50, 100],
      ["2026-02-01", "02-01", 1, 1, 0, 100, 0],
    ]);
  });

  it("keeps the latest fourteen of twenty run dates", () => {
    const list = Array.from({ length: 20 }, (_, i) => answer(`2026-03-${String(20 - i).padStart(2, "0")}T12:00:00Z`));
    const days = trend(readAnswers(list));
    expect(days.map((d) => d.day)).toEqual(Array.from({ length: 14 }, (_, i) => `2026-03-${String(i + 7).padStart(2, "0")}`));
  });
});

it("splits competitor brands on commas, trimmed, without empty pieces", () => {
  expect(splitCompetitors("  Acme ,, Globex,  ,Initech  ")).toEqual(["Acme", "Globex", "Initech"]);
  expect(splitCompetitors(" , ")).toEqual([]);
});

it("reads unreadable members as empty and a missing method as heuristic", () => {
  const [read] = readAnswers([{ id: 3, engine: "gemini", citations: "x", competitorMentions: {}, createdAt: "2026-03-01" }]);
  expect(read).toMatchObject({ answer: "", citations: [], competitorMentions: [], mentioned: false, sentimentMethod: "heuristic" });
  expect(read?.error).toBeUndefined();
});
