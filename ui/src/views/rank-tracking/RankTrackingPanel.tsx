import { Minus, Play, Trash2, TrendingDown, TrendingUp } from "lucide-react";
import { useCallback, useEffect, useRef, useState } from "react";
import { invoke, messageOf } from "../../core/commands";
import { hostKey, rankCheck, trackerOf, type RankTracker } from "./rankCheck";
import { addedText, keywordsOf, movementOf, positionText, trackedDomain } from "./rankPanel";
import { localTime } from "../monitoring/monitoring";
import "./rank-tracking.css";

const MOVEMENT_ICONS = { up: TrendingUp, down: TrendingDown, same: Minus } as const;

// Daily positions of a domain for a list of keywords. The first measurement is made here; the
// due-check runner makes the daily ones.
export function RankTrackingPanel({ defaultDomain = "" }: { defaultDomain?: string }) {
  const [projectId, setProjectId] = useState("");
  const [trackers, setTrackers] = useState<RankTracker[]>([]);
  const [keywords, setKeywords] = useState("");
  const [domain, setDomain] = useState("");
  const [busy, setBusy] = useState(false);
  const [message, setMessage] = useState("");
  const live = useRef(true);

  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);

  const load = useCallback(async (project: string) => {
    if (!project) return;
    try {
      const list = await invoke("list_local_rank_trackers", { projectId: project, dueOnly: false });
      if (live.current) setTrackers(list.map(trackerOf));
    } catch (reason) {
      if (live.current) setMessage(messageOf(reason));
    }
  }, []);

  useEffect(() => {
    invoke("load_selected_project", {})
      .then((id) => {
        if (!live.current) return;
        setProjectId(id);
        return load(id);
      })
      .catch((reason: unknown) => {
        if (live.current) setMessage(messageOf(reason));
      });
  }, [load]);

  const add = async () => {
    const target = trackedDomain(domain, defaultDomain);
    const list = keywordsOf(keywords);
    if (!target || list.length === 0) {
      setMessage("Enter a domain and at least one keyword.");
      return;
    }
    // Trackers belong to a project; without one they would be stored under none and never shown.
    if (!projectId) {
      setMessage("Select a project first.");
      return;
    }
    setBusy(true);
    setMessage("");
    try {
      for (const keyword of list) {
        const id = await invoke("create_local_rank_tracker", { projectId, keyword, domain: target, country: "us", language: "en" });
        await rankCheck({ id, keyword, domain: target, country: "us", language: "en" });
      }
      if (!live.current) return;
      setKeywords("");
      await load(projectId);
      setMessage(addedText(list.length));
    } catch (reason) {
      if (!live.current) return;
      setMessage(messageOf(reason));
      // The trackers made before the failure exist; the list shows them.
      await load(projectId);
    } finally {
      if (live.current) setBusy(false);
    }
  };

  // These two report nothing of their own: a failure leaves the list as it was.
  const checkNow = (tracker: RankTracker) => {
    rankCheck(tracker)
      .then(() => load(projectId))
      .catch(() => undefined);
  };
  const remove = (tracker: RankTracker) => {
    invoke("delete_local_rank_tracker", { trackerId: tracker.id })
      .then(() => load(projectId))
      .catch(() => undefined);
  };

  const placeholder = hostKey(defaultDomain, "trimmed") || "Domain to track";

  return (
    <div className="panel rank-panel">
      <div className="rank-head">
        <div>
          <p className="rank-kicker">LOCAL AUTOMATION · DAILY · 1 SERP REQUEST PER KEYWORD</p>
          <h2>Daily rank tracking</h2>
          <p className="muted">Checks TOP 100 while the desktop app is open. Position history stays in local SQLite on this device.</p>
        </div>
        <span className="pill">{trackers.length} keywords</span>
      </div>
      {message ? <p className="rank-message" role="status">{message}</p> : null}
      <div className="rank-add">
        <input aria-label="Domain to track" placeholder={placeholder} value={domain} onChange={(e) => setDomain(e.target.value)} />
        <textarea aria-label="Keywords" rows={3} placeholder="One keyword per line" value={keywords} onChange={(e) => setKeywords(e.target.value)} />
        <button type="button" className="button-primary" disabled={busy} onClick={() => void add()}>
          {busy ? "Adding…" : "Add and check now"}
        </button>
      </div>
      {trackers.length === 0 ? (
        <p className="muted">Add keywords to start automated daily position history.</p>
      ) : (
        <ul className="rank-list">
          {trackers.map((t) => {
            const move = movementOf(t.position, t.previousPosition);
            const Glyph = MOVEMENT_ICONS[move.kind];
            return (
              <li key={t.id}>
                <div className="rank-keyword">
                  <strong>{t.keyword}</strong>
                  <small className="muted">
                    {t.domain} · {t.country}/{t.language} · {t.checkedAt ? localTime(t.checkedAt) || t.checkedAt : "Waiting for first check"}
                  </small>
                </div>
                <span className="rank-position">{positionText(t.position)}</span>
                {t.position === null ? (
                  // A trend mark needs a measurement; an empty cell keeps the row's columns.
                  <span className="rank-move" />
                ) : (
                  <span className={`rank-move ${move.kind}`}>
                    <Glyph size={14} aria-hidden="true" /> {move.text}
                  </span>
                )}
                <button type="button" className="icon-button" aria-label={`Check ${t.keyword} now`} onClick={() => checkNow(t)}>
                  <Play size={14} aria-hidden="true" />
                </button>
                <button type="button" className="icon-button is-danger" aria-label={`Delete ${t.keyword}`} onClick={() => remove(t)}>
                  <Trash2 size={14} aria-hidden="true" />
                </button>
              </li>
            );
          })}
        </ul>
      )}
    </div>
  );
}
