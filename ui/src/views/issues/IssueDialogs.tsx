// The two dialogs of the backlog: a group's fix example, and the live retest of its URLs.
import { useEffect, useId, useRef, type ReactNode } from "react";
import { ExportMenu } from "../../export/ExportMenu";
import type { ExportFormat } from "../../export/exportTable";
import { useEscape } from "../../kit";
import { fixExample, sourceOf, typeOrTitle, type IssueGroup } from "./issueEngine";
import { retestCounts } from "./retest";
import type { RetestRun } from "./useIssueBacklog";

const grouped = (n: number) => new Intl.NumberFormat().format(n);

function Dialog({
  labelledBy,
  closeLabel,
  close,
  canClose = true,
  className,
  children,
}: {
  labelledBy: string;
  closeLabel: string;
  close: () => void;
  canClose?: boolean;
  className?: string;
  children: ReactNode;
}) {
  const panel = useRef<HTMLDivElement>(null);
  const tryClose = () => {
    if (canClose) close();
  };
  useEscape(tryClose);
  useEffect(() => {
    const before = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    panel.current?.focus();
    return () => {
      if (before?.isConnected) before.focus();
    };
  }, []);
  return (
    <div className="modal-backdrop" onMouseDown={tryClose}>
      <div
        ref={panel}
        className={`modal-panel modal-wide issue-dialog${className ? ` ${className}` : ""}`}
        role="dialog"
        aria-modal="true"
        aria-labelledby={labelledBy}
        tabIndex={-1}
        onMouseDown={(event) => event.stopPropagation()}
      >
        <button type="button" className="modal-close" aria-label={closeLabel} disabled={!canClose} onClick={tryClose}>
          ×
        </button>
        {children}
      </div>
    </div>
  );
}

export function FixExampleDialog({
  group,
  close,
  onExport,
  onOpenPages,
}: {
  group: IssueGroup;
  close: () => void;
  onExport: (format: ExportFormat) => void;
  onOpenPages: () => void;
}) {
  const heading = useId();
  return (
    <Dialog labelledBy={heading} closeLabel="Close fix example" close={close}>
      <div className="issue-dialog-kicker">FIX EXAMPLE · {sourceOf(group)}</div>
      <h2 id={heading}>
        {typeOrTitle(group)} <small>{grouped(group.count)} affected pages</small>
      </h2>
      <div className="issue-dialog-figures">
        <div>
          <strong>{grouped(group.count)}</strong>
          <span>Affected pages</span>
        </div>
        <div>
          <strong>{group.impact}</strong>
          <span>Impact</span>
        </div>
        <div>
          <strong>{group.fixability ?? "Assisted"}</strong>
          <span>Fix type</span>
        </div>
      </div>
      <h3>Example implementation</h3>
      <pre className="issue-example">
        <code>{fixExample(group)}</code>
      </pre>
      <p>
        <strong>Validate:</strong> apply the change to a representative affected URL, re-run the crawl, and confirm the issue disappears before
        rolling it out broadly.
      </p>
      <div className="issue-dialog-actions">
        <ExportMenu label="Export guide" onExport={onExport} />
        <button type="button" className="button-primary" onClick={onOpenPages}>
          Open affected pages
        </button>
      </div>
    </Dialog>
  );
}

export function RetestDialog({ run, close, again }: { run: RetestRun; close: () => void; again: () => void }) {
  const heading = useId();
  const counts = retestCounts(run.results);
  const { group } = run;
  const share = run.total > 0 ? Math.round((run.checked / run.total) * 100) : 0;
  return (
    <Dialog labelledBy={heading} closeLabel="Close retest results" close={close} canClose={!run.running}>
      <div className="issue-dialog-kicker">LIVE URL RETEST · {sourceOf(group)}</div>
      <h2 id={heading}>{typeOrTitle(group)}</h2>
      <p>Fresh crawl verification for {grouped(run.total)} affected URLs.</p>
      <div className="retest-counts" aria-live="polite">
        <span className="fixed">{counts.Fixed} Fixed</span>
        <span className="still-detected">{counts["Still detected"]} Still detected</span>
        <span className="check-failed">{counts["Check failed"]} Check failed</span>
      </div>
      {run.notFixedGlobally && (
        <div className="retest-not-fixed">
          <strong>Not fixed globally</strong>
          <span>Recheck stopped after the first URL where the issue is still detected.</span>
        </div>
      )}
      {run.running && (
        <div className="retest-progress">
          <div className="retest-bar">
            <span style={{ width: `${share}%` }} />
          </div>
          <span>
            Checking {grouped(run.checked)} of {grouped(run.total)}…
          </span>
        </div>
      )}
      {run.running && run.results.length === 0 && <p className="muted">Checking URLs one by one until the first confirmed failure…</p>}
      <ol className="retest-results">
        {run.results.map((result, i) => (
          <li key={`${i}-${result.url}`} className={result.status.toLowerCase().replace(/ /g, "-")}>
            <strong>{result.status}</strong>
            <span className="retest-url">{result.url}</span>
            <span>
              {result.httpStatus !== undefined ? `HTTP ${result.httpStatus} · ` : ""}
              {result.evidence}
            </span>
          </li>
        ))}
      </ol>
      {!run.running && (
        <div className="issue-dialog-actions">
          <button type="button" className="button-secondary" onClick={close}>
            Close
          </button>
          <button type="button" className="button-primary" onClick={again}>
            Run again
          </button>
        </div>
      )}
    </Dialog>
  );
}
