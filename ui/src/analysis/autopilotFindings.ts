// The findings an Autopilot audit's report carries for the Autopilot view: the issue groups of the
// crawl the audit analysed, each with its recommended action, written as a JSON block inside the
// report document so that "Past reports" can show them again. Pure.
type JsonRecord = Record<string, unknown>;

export interface AutopilotFinding {
  id: string;
  title: string;
  detail: string;
  impact: string;
  analyzer: string;
  urls: string[];
  confidence: string;
  effort: string;
  priority: string;
  evidence: string[];
}

const text = (value: unknown): string =>
  typeof value === "string" ? value : typeof value === "number" && Number.isFinite(value) ? String(value) : "";
const texts = (value: unknown): string[] => (Array.isArray(value) ? value.filter((v): v is string => typeof v === "string") : []);

// The Autopilot analyzer whose work an issue group belongs to, by the group's class (a crawl tab or
// the source of an analysis finding). Search evidence is named as the view expects it, so its
// "Open evidence" leads to SEO Opportunities; everything else leads to the crawl.
export function findingAnalyzer(issueClass: string): string {
  const c = issueClass.toLowerCase();
  if (/cannibal|algorithm|search console|keyword|opportunit/.test(c)) return "Keyword opportunities";
  if (/performance|lighthouse|vitals|speed/.test(c)) return "Core Web Vitals";
  if (/agent|visibility|llms|answer engine/.test(c)) return "AEO & GEO Visibility";
  if (/structured|schema/.test(c)) return "Schema & Structured Data";
  if (/link|orphan|anchor/.test(c)) return "Internal Linking";
  if (/content|duplicate|title|description|heading|\bh[1-6]\b|word|spelling|grammar/.test(c)) return "Content Quality";
  return "Technical SEO";
}

// One finding per issue group that is not ignored, in the order the core ranks them (priority
// first), with the evidence the audit observed and the action its recommendation gives.
export function autopilotFindings(issueGroups: readonly JsonRecord[], recommendations: readonly JsonRecord[], crawledUrls: number): AutopilotFinding[] {
  const advice = new Map<string, JsonRecord>();
  for (const rec of recommendations) {
    const source = text(rec.sourceIssueId);
    if (source && !advice.has(source)) advice.set(source, rec);
  }
  return issueGroups
    .filter((g) => text(g.status) !== "ignored")
    .map((g) => {
      const id = text(g.id);
      const urls = texts(g.urls);
      const count = typeof g.count === "number" ? g.count : urls.length;
      const rec = advice.get(id);
      const evidence = [
        `${count} of ${crawledUrls} crawled URLs affected`,
        `Issue class: ${text(g.issueClass)}${text(g.issueType) ? ` · ${text(g.issueType)}` : ""}`,
        ...(text(g.lifecycle) ? [`Compared with the previous crawl: ${text(g.lifecycle)}`] : []),
        ...(rec && text(rec.action) ? [`Recommended action: ${text(rec.action)}`] : []),
        ...(rec && text(rec.rationale) ? [`Why: ${text(rec.rationale)}`] : []),
      ];
      return {
        id,
        title: text(g.title),
        detail: text(g.detail),
        impact: text(g.impact),
        analyzer: findingAnalyzer(text(g.issueClass)),
        urls,
        confidence: text(g.confidence),
        effort: text(g.effort),
        priority: text(g.priority),
        evidence,
      };
    });
}

// The data block: JSON in a script element that never runs (its type is not a script type), with
// every "<" escaped so no text of the site can end the element early.
export function findingsBlock(findings: readonly AutopilotFinding[]): string {
  const json = JSON.stringify({ findings }).replace(/</g, "\\u003c");
  return `<script id="autopilot-data" type="application/json">${json}</script>`;
}
