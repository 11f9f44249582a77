// Every analysis of the interface hands its findings to the core through this one wrapper. The
// core replaces, in the project's newest stored crawl, every issue group whose class is the source
// of a finding in the call, so one call carries all findings of a class (an empty URL list only
// clears it).
import { invoke } from "../core/commands";

export type RequirementFindingInput = {
  source: string;
  name: string;
  severity: string;
  fix: string;
  urls: string[];
  confidence?: string;
  effort?: string;
  fixability?: string;
};

// A failed command is not caught here: the caller decides what the user is told.
export async function syncAnalysisFindings(projectId: string, findings: RequirementFindingInput[]): Promise<void> {
  if (!projectId) return;
  await invoke("sync_analysis_findings", { projectId, findings });
}
