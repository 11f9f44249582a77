// The content optimizer: a draft written step by step with the AI provider from the user's own
// evidence and the site's inventory, judged by eight local gates before it may leave for the CMS
// as a draft. Versions are kept by the web service.
import { CheckCircle2, FileText, XCircle } from "lucide-react";
import { useCallback, useEffect, useMemo, useState } from "react";
import { clearDraftHandover, handOverDraft, readDraftHandover } from "../../data/draftHandover";
import { newestCrawlId, readCrawlPages } from "../../data/crawlPages";
import { cachedRequest, loadSelectedProject } from "../../data/requestCache";
import { formatDateTime, Button, PageHeader, Select, TextArea, TextInput, ViewLink } from "../../kit";
import { ApiError, apiRequest } from "../../service/api";
import { generationContext, INTENTS, inventoryRows, qualityGates, repairRequest, type InventoryRow } from "./contentGates";
import "./content.css";

export interface SavedDocument {
  id: number | string;
  title?: string;
  stage?: string;
  version?: number;
  updatedAt?: string;
  body?: string;
}

const AI_NOT_SET_UP = "AI drafting is not set up: add an AI provider in Settings → Integrations.";
const CMS_NOT_SET_UP = "CMS drafts are not set up: add your WordPress site in Settings → Integrations.";

// A 409 says which provider setting is missing (its message names it); a 404 is a service without
// the route at all. Either way the user learns what to set up rather than a bare status.
function failureText(reason: unknown, fallback: string, notSetUp: string): string {
  if (reason instanceof ApiError && reason.status === 404) return notSetUp;
  if (reason instanceof Error && reason.message) return reason.message;
  return fallback;
}

// The newest crawl's pages as the gates and the context read them, in crawl order: read a page of
// rows at a time with those four members alone and reduced as they arrive, since a large crawl
// read whole is one answer of over a hundred megabytes. Kept as long as the newest crawl's other
// entries of the project (a finished crawl or a deletion drops them).
const INVENTORY_MEMBERS = ["url", "title", "h1", "wordCount"] as const;

async function readInventory(crawlId: number): Promise<InventoryRow[]> {
  const inventory: InventoryRow[] = [];
  await readCrawlPages(crawlId, (rows) => inventory.push(...inventoryRows(rows)), undefined, INVENTORY_MEMBERS);
  return inventory;
}

async function newestInventory(projectId: string): Promise<InventoryRow[]> {
  const crawlId = await newestCrawlId(projectId);
  if (!crawlId) return [];
  return cachedRequest(`local:latest-crawl:${projectId}:content-inventory:${crawlId}`, () => readInventory(crawlId));
}

const TASKS = [
  { label: "Brief", task: "brief" },
  { label: "Outline", task: "outline" },
  { label: "Article", task: "article" },
  { label: "Meta & schema", task: "meta title, meta description, FAQ and valid JSON-LD schema.org markup" },
  { label: "Internal links", task: "internal linking plan using only supplied inventory URLs; one link per target with natural varied anchors" },
] as const;
const REPAIR_TASK = "repair the draft and return the complete improved document";

export function ContentView({ navigate }: { navigate?: (view: string) => void } = {}) {
  // A topic or draft handed over by the view that linked here.
  const [topic, setTopic] = useState(() => readDraftHandover()?.topic ?? "");
  const [intent, setIntent] = useState<string>("Informational");
  const [uniqueValue, setUniqueValue] = useState("");
  const [sources, setSources] = useState("");
  const [draft, setDraft] = useState(() => readDraftHandover()?.draft ?? "");
  useEffect(clearDraftHandover, []);
  const [stage, setStage] = useState("brief");
  const [projectId, setProjectId] = useState("");
  const [rows, setRows] = useState<InventoryRow[]>([]);
  const [documents, setDocuments] = useState<SavedDocument[]>([]);
  const [busy, setBusy] = useState(false);
  const [message, setMessage] = useState("");
  // Set once a draft reached the CMS: its measurement is followed in Experiments.
  const [published, setPublished] = useState(false);

  const reload = useCallback(async () => {
    const list = await apiRequest<unknown>("/content");
    setDocuments(Array.isArray(list) ? (list as SavedDocument[]) : []);
  }, []);

  useEffect(() => {
    let current = true;
    reload().catch((reason: unknown) => current && setMessage(failureText(reason, "Could not load saved documents", "")));
    loadSelectedProject()
      .then(async (id) => {
        if (!current) return;
        setProjectId(id);
        if (!id) return;
        const inventory = await newestInventory(id).catch(() => []);
        if (current) setRows(inventory);
      })
      .catch(() => undefined);
    return () => {
      current = false;
    };
  }, [reload]);

  const gates = useMemo(
    () => qualityGates({ topic, intent, uniqueValue, sources, draft, rows }),
    [topic, intent, uniqueValue, sources, draft, rows],
  );
  const passed = gates.filter((g) => g.pass).length;
  const ready = passed === gates.length;
  const hasDraft = draft.trim() !== "";

  const generate = async (task: string, extra?: string) => {
    setBusy(true);
    setMessage("");
    try {
      const context = generationContext(task, { topic, draft, intent, uniqueValue, sources, rows, extra });
      const answer = await apiRequest<{ content?: unknown }>("/ai/generate", {
        method: "POST",
        body: JSON.stringify({ task, topic, context, language: "English" }),
        silentStatuses: [404, 409],
      });
      setDraft(typeof answer?.content === "string" ? answer.content : "");
      setStage(task);
      setMessage(`${task} generated from supplied evidence.`);
    } catch (reason) {
      setMessage(failureText(reason, "Generation failed", AI_NOT_SET_UP));
    } finally {
      setBusy(false);
    }
  };

  const save = async () => {
    try {
      await apiRequest("/content", {
        method: "POST",
        body: JSON.stringify({ projectId: projectId ? Number(projectId) : null, title: topic, stage, body: draft, prompt: `${stage}: ${topic}` }),
      });
      setMessage("Version saved");
      await reload();
    } catch (reason) {
      setMessage(failureText(reason, "Save failed", "Save failed"));
    }
  };

  const publish = async (document: SavedDocument) => {
    if (!ready) {
      setMessage("Publishing blocked: resolve every quality gate first.");
      return;
    }
    try {
      await apiRequest(`/content/${encodeURIComponent(String(document.id))}/publish`, { method: "POST", silentStatuses: [404, 409] });
      setMessage("Draft sent to CMS");
      setPublished(true);
      await reload();
    } catch (reason) {
      setMessage(failureText(reason, "Publishing failed", CMS_NOT_SET_UP));
    }
  };

  const open = (document: SavedDocument) => {
    setTopic(document.title ?? "");
    setDraft(document.body ?? "");
    setStage(document.stage ?? "brief");
  };

  const enabled = (task: string): boolean => {
    if (busy) return false;
    if (task === "brief") return topic.trim() !== "";
    if (task.startsWith("internal linking")) return hasDraft && rows.length > 0;
    return hasDraft;
  };

  return (
    <div className="content-view">
      <PageHeader
        kicker="EVIDENCE-FIRST CONTENT"
        title="AI Content Optimizer"
        description="Brief → outline → article → quality gates → verified CMS draft."
        action={
          <ViewLink view="Content Grade" navigate={navigate} onOpen={() => handOverDraft({ topic, draft })}>
            Grade this draft in Content Grade
          </ViewLink>
        }
      />
      <div className="content-columns">
        <section className="panel content-editor">
          <label className="content-field">
            <span>Topic or primary keyword</span>
            <TextInput value={topic} placeholder="Technical SEO audit for SaaS" onChange={(e) => setTopic(e.target.value)} />
          </label>
          <div className="content-field">
            <span>Search intent</span>
            <Select ariaLabel="Search intent" value={intent} onChange={setIntent} options={INTENTS.map((i) => ({ value: i, label: i }))} />
          </div>
          <label className="content-field">
            <span>Unique first-party value</span>
            <TextInput value={uniqueValue} placeholder="Original tests, expert data or examples" onChange={(e) => setUniqueValue(e.target.value)} />
          </label>
          <label className="content-field">
            <span>Verified primary source URLs</span>
            <TextArea rows={3} value={sources} placeholder="One URL per line. The AI must not invent sources." onChange={(e) => setSources(e.target.value)} />
          </label>
          <div className="content-actions">
            {TASKS.map(({ label, task }) => (
              <Button key={label} disabled={!enabled(task)} onClick={() => void generate(task)}>
                {label}
              </Button>
            ))}
            <Button variant="primary" disabled={topic.trim() === "" || !hasDraft} onClick={() => void save()}>
              Save version
            </Button>
          </div>
          {message ? (
            <p className="content-message" role="status">
              {message}
            </p>
          ) : null}
          {published ? (
            <ViewLink view="Experiments" navigate={navigate}>
              Track the refreshed page in Experiments
            </ViewLink>
          ) : null}
          <TextArea aria-label="Draft" rows={28} value={draft} onChange={(e) => setDraft(e.target.value)} />
        </section>
        <aside className="panel content-gates">
          <div className="page-eyebrow">PUBLISHING GATE</div>
          <div className="content-gates-head">
            <h2>
              {passed}/8 passed
            </h2>
            <span className={`content-pill ${ready ? "ready" : "blocked"}`}>{ready ? "Ready" : "Blocked"}</span>
          </div>
          <ul className="content-gate-list">
            {gates.map((gate) => (
              <li key={gate.name} className={`content-gate ${gate.pass ? "passed" : "failed"}`}>
                {gate.pass ? <CheckCircle2 size={16} aria-label="passed" /> : <XCircle size={16} aria-label="failed" />}
                <span>
                  <strong>{gate.name}</strong>
                  <small>{gate.detail}</small>
                </span>
              </li>
            ))}
          </ul>
          <Button disabled={ready || !hasDraft || busy} onClick={() => void generate(REPAIR_TASK, repairRequest(gates))}>
            Fix failed gates with AI
          </Button>
          <p className="content-hint">AI can improve structure and wording. Missing evidence, sources and proprietary data still require human input.</p>
        </aside>
      </div>
      <section className="panel content-documents">
        <h2>Saved documents</h2>
        <ul>
          {documents.map((document) => (
            <li key={String(document.id)}>
              <FileText size={16} aria-hidden="true" />
              <span className="content-document-text">
                <strong>{document.title}</strong>
                <small>
                  {document.stage} · version {document.version} · {formatDateTime(document.updatedAt ?? "")}
                </small>
              </span>
              <Button small onClick={() => open(document)}>
                Open
              </Button>
              <Button small variant="primary" disabled={!ready} onClick={() => void publish(document)}>
                CMS draft
              </Button>
            </li>
          ))}
        </ul>
      </section>
    </div>
  );
}
