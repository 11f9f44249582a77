import { ViewLoader } from "../kit";
import { AccountView } from "../views/account/AccountView";
import { ProjectsView } from "../views/account/ProjectsView";
import { AgentReadinessView } from "../views/agent-readiness/AgentReadinessView";
import { CrawlView } from "../views/crawl/CrawlView";
import { RequirementsView } from "../views/requirements/RequirementsView";
import { MonitoringView } from "../views/monitoring/MonitoringView";
import { PerformanceView } from "../views/performance/PerformanceView";
import { AIAnalysisView } from "../views/issues/AIAnalysisView";
import { ReportsView } from "../views/reports/ReportsView";
import { OverviewView } from "../views/overview/OverviewView";
import { HelpCenterView } from "../views/help-center/HelpCenterView";
import type { Project } from "./projects";
import { accountTabOf, viewOfAccountTab } from "./views";

interface Props {
  view: string;
  loading: boolean;
  navigate: (view: string) => void;
  signOut: () => void;
  onProjectListChange: (projects: Project[]) => void;
}

// Stands in for every view that is not part of the workspace yet, and for a stale stored name.
// It says so plainly: figures here would be invented ones.
export function PlaceholderView({ view }: { view: string }) {
  return (
    <section className="placeholder-view" aria-label={view}>
      <h1>{view}</h1>
      <p className="placeholder-line">This view is not available yet</p>
    </section>
  );
}

export function ViewContent({ view, loading, navigate, signOut, onProjectListChange }: Props) {
  if (loading) return <ViewLoader view={view} />;
  const tab = accountTabOf(view);
  if (tab) {
    return (
      <AccountView
        logout={signOut}
        initialTab={tab}
        onTabChange={(next) => navigate(viewOfAccountTab(next))}
        projects={<ProjectsView embedded onListChange={onProjectListChange} />}
      />
    );
  }
  if (view === "Overview") return <OverviewView onNav={navigate} />;
  if (view === "Site Crawl") return <CrawlView />;
  if (view === "Requirements") return <RequirementsView />;
  if (view === "Agent Readiness") return <AgentReadinessView />;
  if (view === "Monitoring") return <MonitoringView />;
  if (view === "Performance") return <PerformanceView />;
  if (view === "AI Analysis") return <AIAnalysisView navigate={navigate} />;
  if (view === "Reports") return <ReportsView />;
  if (view === "Help") return <HelpCenterView />;
  return <PlaceholderView view={view} />;
}
