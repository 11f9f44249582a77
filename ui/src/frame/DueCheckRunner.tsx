import { useEffect } from "react";
import { startDueCheckRunner } from "../views/monitoring/dueCheckRunner";

// Invisible: checks the selected project's due monitors and rank trackers while the workspace
// is shown, whichever view is open.
export function DueCheckRunner() {
  // MERGE: pass `{ refreshRules: refreshSeoRules }` (data/seoRules.ts) once that module is in.
  useEffect(() => startDueCheckRunner(), []);
  return null;
}
