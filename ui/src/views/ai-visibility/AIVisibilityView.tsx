// AI Visibility: the project's tracked buyer prompts, runs on request, the archive of every
// answer and four rates over the successful runs. Asking and judging is the service's work.
import { Bot, Plus, Trash2 } from "lucide-react";
import { useCallback, useEffect, useState, type FormEvent } from "react";
import { messageOf as commandMessage, openUrl } from "../../core/commands";
import { loadSelectedProject } from "../../data/requestCache";
import { apiRequest } from "../../service/api";
import { Button, Checkbox, IconButton, PageHeader, TextField } from "../../kit";
import { OpenIntegrations, SetupNeeded, needsSetup } from "../setupNeeded";
import {
  ENGINES,
  defaultEngines,
  engineLabel,
  isSetUp,
  rates,
  readAnswers,
  readEngines,
  readPrompts,
  splitCompetitors,
  trend,
  type ArchivedAnswer,
  type EngineState,
  type TrackedPrompt,
} from "./aiVisibility";
import "./ai-visibility.css";

// A service failure reads "ApiError: <message>"; a failed command is the core's message.
const loadFailureText = (reason: unknown): string =>
  reason instanceof Error ? `${reason.name}: ${reason.message}` : commandMessage(reason);
const messageOf = (reason: unknown): string => (reason instanceof Error ? reason.message : commandMessage(reason));

export function AIVisibilityView({ onNav }: { onNav?: (view: string) => void }) {
  const [projectId, setProjectId] = useState("");
  const [prompts, setPrompts] = useState<TrackedPrompt[]>([]);
  const [answers, setAnswers] = useState<ArchivedAnswer[]>([]);
  const [prompt, setPrompt] = useState("");
  const [brands, setBrands] = useState("");
  const [engines, setEngines] = useState<string[]>([]);
  const [engineStates, setEngineStates] = useState<EngineState[] | undefined>(undefined);
  const [running, setRunning] = useState(0);
  const [error, setError] = useState("");
  const [setup, setSetup] = useState("");

  const reload = useCallback(async (project: string) => {
    const [promptList, answerList] = await Promise.all([
      apiRequest("/visibility/prompts"),
      apiRequest(`/visibility/results?projectId=${encodeURIComponent(project)}`),
    ]);
    const all = readPrompts(promptList);
    setPrompts(project ? all.filter((p) => p.projectId === project) : all);
    setAnswers(readAnswers(answerList));
  }, []);

  useEffect(() => {
    let current = true;
    // Which assistants have a server: only those are preselected, the others are marked.
    void apiRequest("/visibility/engines", { silent: true })
      .then((answer) => {
        if (!current) return;
        const states = readEngines(answer);
        setEngineStates(states);
        setEngines(defaultEngines(states));
        if (states && !states.some((s) => s.configured)) {
          setSetup("No AI assistant is set up: give the AI provider or an assistant its server in Settings → Integrations");
        }
      })
      .catch(() => {
        // Unknown: nothing is preselected and nothing is marked.
      });
    loadSelectedProject()
      .then(async (project) => {
        if (!current) return;
        setProjectId(project);
        await reload(project);
      })
      .catch((reason: unknown) => {
        if (current) setError(loadFailureText(reason));
      });
    return () => {
      current = false;
    };
  }, [reload]);

  const fail = (reason: unknown) => {
    if (needsSetup(reason)) setSetup(reason.message);
    else setError(messageOf(reason));
  };

  const add = async (event: FormEvent) => {
    event.preventDefault();
    setError("");
    try {
      await apiRequest("/visibility/prompts", {
        method: "POST",
        body: JSON.stringify({ projectId: Number(projectId), prompt, engines, competitors: splitCompetitors(brands) }),
      });
      setPrompt("");
      await reload(projectId);
    } catch (reason) {
      fail(reason);
    }
  };

  const run = async (id: number) => {
    setRunning(id);
    setError("");
    setSetup("");
    try {
      await apiRequest(`/visibility/prompts/${id}/run`, { method: "POST", silentStatuses: [409] });
      await reload(projectId);
    } catch (reason) {
      fail(reason);
    } finally {
      setRunning(0);
    }
  };

  const remove = async (id: number) => {
    try {
      await apiRequest(`/visibility/prompts/${id}`, { method: "DELETE" });
      await reload(projectId);
    } catch {
      // The service client's notice reports it.
    }
  };

  const toggle = (engine: string, on: boolean) =>
    setEngines((current) => (on ? [...current.filter((e) => e !== engine), engine] : current.filter((e) => e !== engine)));

  const figures = rates(answers);
  const days = trend(answers);
  // Nothing can have been measured without an assistant: its rates are unknown, not 0 %.
  const unmeasured = engineStates !== undefined && !engineStates.some((s) => s.configured) && figures.runs === 0;
  const shown = (value: string): string => (unmeasured ? "—" : value);

  return (
    <section className="ai-visibility-view" aria-label="AI Visibility">
      <PageHeader
        kicker="OBSERVED AI ANSWERS"
        title="AI Visibility Monitor"
        description="Prompt-sample mentions, citations and sentiment. This is not a claim of total market visibility."
      />
      {error ? <p className="form-error view-error">{error}</p> : null}
      {setup ? <SetupNeeded message={setup} onNav={onNav} /> : null}

      <div className="visibility-figures">
        {[
          [shown(String(figures.runs)), "successful observed runs"],
          [shown(`${figures.mentionRate}%`), "brand mention rate"],
          [shown(`${figures.citationRate}%`), "answers with citations"],
          [shown(`${figures.shareOfVoice}%`), "sample share of voice"],
        ].map(([value, label]) => (
          <div className="panel visibility-figure" key={label}>
            <strong>{value}</strong>
            <span>{label}</span>
          </div>
        ))}
      </div>

      <div className="panel visibility-trend">
        <div className="page-eyebrow">OBSERVED SAMPLE TREND</div>
        <h2>Mentions and citations by run date</h2>
        {days.length === 0 ? (
          <p className="visibility-empty">Run tracked prompts on multiple dates to build an observed trend.</p>
        ) : (
          <div className="visibility-bars" role="list">
            {days.map((d) => (
              <div
                className="visibility-day"
                role="listitem"
                key={d.day}
                title={`${d.runs} runs · ${d.mentions} mentions · ${d.citations} cited`}
              >
                <div className="visibility-day-bars">
                  <span className="visibility-bar mention" style={{ height: `${d.mentionRate}%` }} />
                  <span className="visibility-bar citation" style={{ height: `${d.citationRate}%` }} />
                </div>
                <small>{d.label}</small>
              </div>
            ))}
          </div>
        )}
        <p className="visibility-hint">
          Green = mention rate; blue = citation rate. Each bar uses only saved provider responses from that date.
        </p>
      </div>

      <form className="panel visibility-form" onSubmit={(event) => void add(event)}>
        <h2>Add tracked buyer prompt</h2>
        <TextField
          label="Prompt"
          required
          value={prompt}
          placeholder="What are the best AI SEO tools for a technical team?"
          onChange={(event) => setPrompt(event.target.value)}
        />
        <TextField
          label="Competitor brands"
          value={brands}
          placeholder="Northwind SEO, Brightmetric, Crawlio"
          onChange={(event) => setBrands(event.target.value)}
        />
        <div className="visibility-engines">
          {ENGINES.map((engine) => {
            const ready = isSetUp(engineStates, engine);
            return (
              <span className="visibility-engine" key={engine}>
                <Checkbox label={engineLabel(engine)} checked={engines.includes(engine)} onChange={(on) => toggle(engine, on)} />
                {ready ? null : <small className="visibility-unset">not set up</small>}
              </span>
            );
          })}
        </div>
        {ENGINES.some((engine) => !isSetUp(engineStates, engine)) ? (
          <p className="visibility-hint visibility-setup">
            An assistant marked “not set up” has no server yet: a run skips it until it has one.{" "}
            <OpenIntegrations onNav={onNav} />
          </p>
        ) : null}
        <Button type="submit" variant="primary" icon={<Plus size={15} />} disabled={!projectId || engines.length === 0}>
          Track prompt
        </Button>
      </form>

      <div className="panel visibility-prompts">
        <h2>Prompt monitoring list</h2>
        {prompts.length === 0 ? (
          <p className="visibility-empty">Add a real buyer question to establish an observed baseline.</p>
        ) : (
          prompts.map((p) => (
            <div className="visibility-prompt" key={p.id}>
              <Bot size={18} aria-hidden="true" />
              <div>
                <strong>{p.prompt}</strong>
                <small>
                  {p.engines.map((e) => (isSetUp(engineStates, e) ? e : `${e} (not set up)`)).join(" · ")} · competitors:{" "}
                  {p.competitors.length ? p.competitors.join(", ") : "none"}
                </small>
              </div>
              <Button variant="primary" small disabled={running === p.id} onClick={() => void run(p.id)}>
                {running === p.id ? "Running…" : "Run now"}
              </Button>
              <IconButton label={`Delete ${p.prompt}`} variant="danger" icon={<Trash2 size={15} />} onClick={() => void remove(p.id)} />
            </div>
          ))
        )}
      </div>

      <div className="panel visibility-archive">
        <div className="page-eyebrow">IMMUTABLE ANSWER ARCHIVE</div>
        <h2>Latest provider responses</h2>
        {answers.length === 0 ? (
          <p className="visibility-empty">No answers archived yet.</p>
        ) : (
          answers.map((a) => (
            <details className={`visibility-result${a.error ? " failed" : ""}`} key={a.id}>
              <summary>
                <strong>{a.engine}</strong>
                <span>{a.error ? "Configuration/error" : a.mentioned ? "Brand mentioned" : "Not mentioned"}</span>
                <span>
                  {a.sentiment} ({a.sentimentMethod})
                </span>
                <span>{a.citations.length} citations</span>
                <span>{a.createdAt ? new Date(a.createdAt).toLocaleString() : "—"}</span>
              </summary>
              {a.error ? (
                <p className="form-error">{a.error}</p>
              ) : (
                <>
                  <pre>{a.answer}</pre>
                  {a.citations.map((url) => (
                    <a
                      key={url}
                      href={url}
                      onClick={(event) => {
                        event.preventDefault();
                        void openUrl(url).catch((reason: unknown) => setError(messageOf(reason)));
                      }}
                    >
                      {url}
                    </a>
                  ))}
                </>
              )}
            </details>
          ))
        )}
      </div>
    </section>
  );
}
