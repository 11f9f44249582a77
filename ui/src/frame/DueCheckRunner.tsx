import { useEffect } from "react";
import { refreshSeoRules } from "../data/seoRules";
import { startDueCheckRunner } from "../views/monitoring/dueCheckRunner";

// Invisible: checks the selected project's due monitors and rank trackers while the workspace
// is shown, whichever view is open.
export function DueCheckRunner() {
  useEffect(() => startDueCheckRunner({ refreshRules: refreshSeoRules }), []);
  return null;
}
