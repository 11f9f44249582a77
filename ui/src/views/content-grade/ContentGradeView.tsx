// Content Grade: a Markdown draft graded while it is typed against the live top 10 (measured here
// from each page's static HTML), the project's brand-voice rules and its approved examples.
import { CheckCircle2, MinusCircle, XCircle } from "lucide-react";
import { useEffect, useMemo, useState } from "react";
import { invoke, messageOf } from "../../core/commands";
import { clearDraftHandover, handOverDraft, readDraftHandover } from "../../data/draftHandover";
import { loadSelectedProject } from "../../data/requestCache";
import { siteAccess } from "../../data/siteAccess";
import { Button, PageHeader, TextArea, TextInput, ViewLink } from "../../kit";
import { ApiError, apiRequest } from "../../service/api";
import { benchmarkOf, defaultVoice, gradeDraft, pageTerms, type Benchmark, type BrandVoice } from "./contentGrade";
import "./content-grade.css";

const SEARCH_NOT_SET_UP = "The competitor benchmark needs a search-results provider: set one up in Settings → Integrations.";

function openingError(reason: unknown): string {
  if (reason instanceof Error) return `${reason.name}: ${reason.message}`;
  return messageOf(reason);
}

// One result page as the benchmark counts it, from its static source (no scripts run). Result
// pages are other sites: only the configured User-Agent goes with the fetch.
async function measure(url: string): Promise<{ words: number; headings: number; terms: string[] }> {
  const inspection = await invoke("inspect_url_html", { url, renderJavascript: false, ...(await siteAccess("")) });
  const doc = new DOMParser().parseFromString(inspection.sourceHtml ?? "", "text/html");
  const { words, terms } = pageTerms(doc.body?.textContent ?? "");
  return { words, headings: doc.querySelectorAll("h1, h2, h3").length, terms };
}

export function ContentGradeView({ navigate }: { navigate?: (view: string) => void } = {}) {
  const [projectId, setProjectId] = useState<number | null>(null);
  const [voice, setVoice] = useState<BrandVoice>(() => defaultVoice(0));
  // A query or draft handed over by the view that linked here.
  const [query, setQuery] = useState(() => readDraftHandover()?.topic ?? "");
  const [draft, setDraft] = useState(() => readDraftHandover()?.draft ?? "");
  useEffect(clearDraftHandover, []);
  const [benchmark, setBenchmark] = useState<Benchmark | null>(null);
  const [running, setRunning] = useState(false);
  const [message, setMessage] = useState("");

  useEffect(() => {
    let current = true;
    const open = async () => {
      const id = await loadSelectedProject();
      if (!current || !id) return;
      const numeric = Number(id);
      setProjectId(numeric);
      const stored = await apiRequest<Record<string, unknown> | null>(`/brand-voice?projectId=${encodeURIComponent(id)}`);
      if (current) setVoice({ ...defaultVoice(numeric), ...(stored ?? {}), projectId: numeric });
    };
    open().catch((reason: unknown) => current && setMessage(openingError(reason)));
    return () => {
      current = false;
    };
  }, []);

  const grade = useMemo(() => gradeDraft(draft, query, benchmark, voice), [draft, query, benchmark, voice]);

  const edit = (key: keyof BrandVoice) => (event: { target: { value: string } }) => setVoice((v) => ({ ...v, [key]: event.target.value }));

  const save = async () => {
    if (projectId === null) return;
    try {
      const saved = await apiRequest<BrandVoice>(`/brand-voice?projectId=${encodeURIComponent(String(projectId))}`, {
        method: "PUT",
        body: JSON.stringify(voice),
      });
      setVoice({ ...defaultVoice(projectId), ...saved });
      setMessage("Brand voice profile saved.");
    } catch (reason) {
      setMessage(reason instanceof Error ? reason.message : String(reason));
    }
  };

  const loadBenchmark = async () => {
    setRunning(true);
    setMessage("");
    try {
      const answer = await apiRequest<{ organic?: unknown }>(`/serp/search?q=${encodeURIComponent(query)}`, { silentStatuses: [404, 409] });
      const organic = Array.isArray(answer?.organic) ? (answer.organic as { link?: unknown }[]) : [];
      const links = organic.slice(0, 10).map((r) => (typeof r.link === "string" ? r.link : ""));
      const settled = await Promise.allSettled(links.map(measure));
      const pages = settled.flatMap((s) => (s.status === "fulfilled" ? [s.value] : []));
      setBenchmark(benchmarkOf(pages));
    } catch (reason) {
      if (reason instanceof ApiError && (reason.status === 404 || reason.status === 409)) {
        setMessage(reason.status === 409 && reason.message ? reason.message : SEARCH_NOT_SET_UP);
      } else setMessage(reason instanceof Error ? reason.message : messageOf(reason));
    } finally {
      setRunning(false);
    }
  };

  return (
    <div className="content-grade-view">
      <PageHeader
        kicker="LIVE CONTENT INTELLIGENCE"
        title="Content Grade & Brand Voice"
        description="Real-time scoring against observed SERP structure and project-specific editorial rules."
        action={
          <ViewLink view="Content" navigate={navigate} onOpen={() => handOverDraft({ topic: query, draft })}>
            Write with AI in Content
          </ViewLink>
        }
      />
      {message ? (
        <p className="grade-message" role="status">
          {message}
        </p>
      ) : null}
      <div className="grade-columns">
        <section className="panel grade-voice">
          <div className="page-eyebrow">PERSISTENT PROJECT PROFILE</div>
          <div className="grade-voice-head">
            <h2>Brand voice</h2>
            <Button disabled={projectId === null} onClick={() => void save()}>
              Save profile
            </Button>
          </div>
          <label className="grade-field"><span>Tone</span><TextInput value={voice.tone} onChange={edit("tone")} /></label>
          <label className="grade-field"><span>Audience</span><TextInput value={voice.audience} onChange={edit("audience")} /></label>
          <label className="grade-field"><span>Required terms</span><TextArea rows={3} value={voice.requiredTerms} onChange={edit("requiredTerms")} /></label>
          <label className="grade-field"><span>Forbidden claims</span><TextArea rows={3} value={voice.forbiddenClaims} onChange={edit("forbiddenClaims")} /></label>
          <label className="grade-field"><span>Approved writing examples</span><TextArea rows={4} value={voice.examples} onChange={edit("examples")} /></label>
        </section>
        <section className="panel grade-editor">
          <div className="grade-query">
            <TextInput aria-label="Target query" placeholder="Target query" value={query} onChange={(e) => setQuery(e.target.value)} />
            <Button variant="primary" disabled={query.trim() === "" || running} onClick={() => void loadBenchmark()}>
              {running ? "Analyzing TOP 10…" : "Load competitor benchmark"}
            </Button>
          </div>
          <TextArea
            aria-label="Draft"
            rows={32}
            placeholder="Write or paste Markdown here. The grade updates while you edit."
            value={draft}
            onChange={(e) => setDraft(e.target.value)}
          />
        </section>
        <aside className="panel grade-result">
          <strong className="grade-score">{grade.score}</strong>
          <span>Content grade</span>
          <small>
            {grade.words} words · {grade.headings} headings
            {grade.similarity !== null ? ` · ${grade.similarity}% voice match` : ""}
          </small>
          {benchmark ? (
            <p className="grade-note">
              Based on {benchmark.pages} retrievable TOP 10 pages: {benchmark.avgWords} average words, {benchmark.avgHeadings} headings.
            </p>
          ) : null}
          <ul className="grade-checks">
            {grade.checks.map((check) => (
              <li key={check.name} className={`grade-check ${check.pass ? "passed" : check.judged ? "failed" : "not-judged"}`}>
                {check.pass ? (
                  <CheckCircle2 size={16} aria-label="passed" />
                ) : check.judged ? (
                  <XCircle size={16} aria-label="failed" />
                ) : (
                  <MinusCircle size={16} aria-label="not judged" />
                )}
                <span>{check.name}</span>
                {check.detail ? <small>{check.detail}</small> : null}
              </li>
            ))}
          </ul>
          {benchmark ? (
            <>
              <h3>Missing competitor topics</h3>
              <div className="grade-chips">{grade.missing.map((t) => <span key={t} className="grade-chip">{t}</span>)}</div>
              <h3>Covered topics</h3>
              <div className="grade-chips">{grade.covered.map((t) => <span key={t} className="grade-chip covered">{t}</span>)}</div>
            </>
          ) : null}
        </aside>
      </div>
    </div>
  );
}
