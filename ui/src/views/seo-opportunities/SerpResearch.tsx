// The SERP research sections of Keyword Research: the search form, the saved searches with their
// comparison strip, the TOP 20 competitor gap, the organic list and the questions with the local
// phrase grouping. State lives in the view; these only draw it.
import { HelpCircle, History, Search, X } from "lucide-react";
import type { FormEvent } from "react";
import { Button, Select, TextArea, TextInput, formatDateTime } from "../../kit";
import {
  competitorGap,
  compareResults,
  groupPhrases,
  organicOf,
  questionsOf,
  resultCount,
  type HistoryEntry,
  type PageAnalysis,
  type SerpAnswer,
} from "./serpResearch";

export const COUNTRIES = [
  { value: "us", label: "US · United States" },
  { value: "gb", label: "GB · United Kingdom" },
  { value: "pl", label: "PL · Poland" },
  { value: "de", label: "DE · Germany" },
];
export const LANGUAGES = [
  { value: "en", label: "English" },
  { value: "pl", label: "Polish" },
  { value: "de", label: "German" },
];
export const DEVICES = [
  { value: "desktop", label: "Desktop" },
  { value: "mobile", label: "Mobile" },
];

export interface SearchContext {
  country: string;
  language: string;
  device: string;
}

interface FormProps {
  keyword: string;
  target: string;
  context: SearchContext;
  busy: boolean;
  onKeyword: (v: string) => void;
  onTarget: (v: string) => void;
  onContext: (c: SearchContext) => void;
  onSubmit: () => void;
}

export function SearchForm({ keyword, target, context, busy, onKeyword, onTarget, onContext, onSubmit }: FormProps) {
  const submit = (event: FormEvent) => {
    event.preventDefault();
    onSubmit();
  };
  return (
    <form className="panel research-form" onSubmit={submit}>
      <div className="research-form-row">
        <Search size={18} aria-hidden="true" />
        <TextInput aria-label="Keyword" required placeholder="Enter a keyword" value={keyword} onChange={(e) => onKeyword(e.target.value)} />
        <Button type="submit" variant="primary" disabled={busy}>
          {busy ? "Analyzing TOP 20…" : "Analyze SERP"}
        </Button>
      </div>
      <div className="research-form-row">
        <Select ariaLabel="SERP country" value={context.country} options={COUNTRIES} onChange={(country) => onContext({ ...context, country })} />
        <Select ariaLabel="SERP language" value={context.language} options={LANGUAGES} onChange={(language) => onContext({ ...context, language })} />
        <Select ariaLabel="SERP device" value={context.device} options={DEVICES} onChange={(device) => onContext({ ...context, device })} />
      </div>
      <small>SERP, keywords, questions and content gaps will be analyzed together.</small>
      <TextInput
        aria-label="Target URL or domain"
        placeholder="Optional URL or domain to compare against TOP 20 (defaults to the selected GSC domain)"
        value={target}
        onChange={(e) => onTarget(e.target.value)}
      />
    </form>
  );
}

interface HistoryProps {
  history: HistoryEntry[];
  shownId: string;
  comparingId: string;
  hasAnswer: boolean;
  onOpen: (e: HistoryEntry) => void;
  onCompare: (e: HistoryEntry) => void;
}

export function HistoryPanel({ history, shownId, comparingId, hasAnswer, onOpen, onCompare }: HistoryProps) {
  if (history.length === 0) return null;
  return (
    <section className="panel research-history">
      <div className="page-eyebrow">SAVED LOCALLY · NO EXTRA REQUESTS</div>
      <div className="research-head">
        <h2>
          <History size={16} aria-hidden="true" /> Last 10 SERP searches
        </h2>
        <span className="research-pill">{history.length}/10 saved</span>
      </div>
      <ul>
        {history.map((entry) => (
          <li key={entry.id} className={entry.id === comparingId ? "selected" : undefined}>
            <span>
              <strong>{entry.query}</strong>
              <small>
                {formatDateTime(entry.searchedAt)} · {resultCount(entry.data)} results{entry.trackedDomain ? ` · ${entry.trackedDomain}` : ""}
              </small>
            </span>
            <Button small title="Open saved results" onClick={() => onOpen(entry)}>
              Open
            </Button>
            <Button small title="Compare with current results" disabled={!hasAnswer || entry.id === shownId} onClick={() => onCompare(entry)}>
              Compare
            </Button>
          </li>
        ))}
      </ul>
    </section>
  );
}

export function ComparisonStrip({ keyword, answer, entry, domain, onClose }: { keyword: string; answer: SerpAnswer | null; entry: HistoryEntry; domain: string; onClose: () => void }) {
  const c = compareResults(answer, entry, domain);
  return (
    <section className="panel research-compare" aria-label="Comparison">
      <div>
        <strong>Comparison</strong>
        <span>
          {keyword} ↔ {entry.query}
        </span>
        <small>Current results vs {formatDateTime(entry.searchedAt)}</small>
      </div>
      <div><small>Shared URLs</small><strong>{c.shared}/20</strong></div>
      <div><small>Entered TOP 20</small><strong>{c.entered}</strong></div>
      <div><small>Dropped out</small><strong>{c.dropped}</strong></div>
      <div><small>{c.domain || "Selected domain"}</small><strong>{c.previous} → {c.current}</strong></div>
      <button type="button" aria-label="Close comparison" className="research-close" onClick={onClose}>
        <X size={16} aria-hidden="true" />
      </button>
    </section>
  );
}

interface GapProps {
  keyword: string;
  answer: SerpAnswer | null;
  pages: PageAnalysis[];
  target: PageAnalysis | null;
  domain: string;
  position: { position: number; link: string } | null;
}

export function CompetitorGapPanel({ keyword, answer, pages, target, domain, position }: GapProps) {
  if (pages.length === 0) return null;
  const gap = competitorGap(pages, target);
  const requests = typeof answer?.providerRequests === "number" ? answer.providerRequests : 1;
  return (
    <section className="panel research-gap">
      <div className="page-eyebrow">TOP 20 COMPETITOR GAP</div>
      <div className="research-head">
        <h2>{keyword}</h2>
        <span className="research-pill">
          {resultCount(answer)} organic results · {pages.length} pages inspected · {requests} SERP request{requests === 1 ? "" : "s"}
        </span>
      </div>
      {domain ? (
        <div className={`research-position ${position ? "found" : "missing"}`}>
          <small>Selected domain position</small>
          <strong>{position ? `#${position.position}` : "Outside TOP 20"}</strong>
          <span>{domain}</span>
          <small>{position ? position.link : "No matching organic result in the fetched TOP 20."} · calculated locally, no extra SERP request</small>
        </div>
      ) : null}
      <div className="research-figures">
        <div><strong>{gap.dominantType}</strong><small>dominant type</small></div>
        <div><strong>{gap.averageWords}</strong><small>average words</small></div>
        <div><strong>{gap.schemaCoverage}</strong><small>schema coverage</small></div>
        <div><strong>{gap.averageLinks}</strong><small>average page links</small></div>
        <div><strong>{gap.missing.length}</strong><small>missing topics</small></div>
      </div>
      {target ? (
        <div>
          <h3>Topic gaps for target URL</h3>
          <div className="research-chips">{gap.missing.map((t) => <span key={t} className="research-chip">{t}</span>)}</div>
        </div>
      ) : null}
      <table className="research-table">
        <thead>
          <tr><th>URL</th><th>Type</th><th>Words</th><th>Page links</th><th>Schema</th><th>H1</th><th>Topics/headings</th></tr>
        </thead>
        <tbody>
          {pages.map((p) => (
            <tr key={p.url}>
              <td className="url-cell">{p.url}</td>
              <td>{p.pageType}</td>
              <td>{p.words}</td>
              <td>{p.links}</td>
              <td>{p.schema}</td>
              <td>{p.h1 || "Missing"}</td>
              <td>{p.headings.slice(0, 5).join(" · ")}</td>
            </tr>
          ))}
        </tbody>
      </table>
    </section>
  );
}

export function OrganicResults({ answer }: { answer: SerpAnswer | null }) {
  const organic = organicOf(answer);
  return (
    <section className="panel research-organic">
      <h2>Organic results</h2>
      {!answer ? <p className="research-muted">Run a query to load live ranking URLs.</p> : null}
      <ol>
        {organic.map((r, i) => (
          <li key={`${String(r.link)}-${i}`}>
            <span className="research-rank">{String(r.position ?? i + 1).padStart(2, "0")}</span>
            <span>
              <strong>{String(r.title ?? "")}</strong>
              <a href={String(r.link ?? "")} target="_blank" rel="noreferrer">{String(r.link ?? "")}</a>
              <small>{String(r.snippet ?? "")}</small>
            </span>
          </li>
        ))}
      </ol>
    </section>
  );
}

export function QuestionsPanel({ answer, pasted, onPasted }: { answer: SerpAnswer | null; pasted: string; onPasted: (v: string) => void }) {
  const questions = questionsOf(answer);
  const groups = groupPhrases(pasted);
  return (
    <section className="panel research-questions">
      <h2>
        People also ask <HelpCircle size={14} aria-hidden="true" />
      </h2>
      <p className="research-muted">
        Questions Google users commonly ask around this topic. Use them to understand intent, plan FAQ/section headings and identify missing subtopics; do not copy answers verbatim.
      </p>
      {answer && questions.length === 0 ? <p className="research-muted">No People also ask questions returned for this query and locale.</p> : null}
      <ul>
        {questions.map((q, i) => (
          <li key={`${q.question}-${i}`}>
            <strong>{q.question}</strong>
            <small>{q.snippet}</small>
          </li>
        ))}
      </ul>
      <h2>Keyword clustering</h2>
      <label className="research-field">
        <span>Paste keywords</span>
        <TextArea rows={7} value={pasted} onChange={(e) => onPasted(e.target.value)} />
      </label>
      <ul className="research-groups">
        {groups.map((g, i) => (
          <li key={`${g.name}-${i}`}>
            <strong>{g.name}</strong>
            <span>{g.phrases.join(" · ")}</span>
            <small>{g.phrases.length}</small>
          </li>
        ))}
      </ul>
    </section>
  );
}
