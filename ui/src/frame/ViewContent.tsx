import { ViewLoader } from "../kit";
import { AccountView } from "../views/account/AccountView";
import { ProjectsView } from "../views/account/ProjectsView";
import { AutopilotView } from "../views/autopilot/AutopilotView";
import { AgentReadinessView } from "../views/agent-readiness/AgentReadinessView";
import { ClusterLabView } from "../views/cluster-lab/ClusterLabView";
import { CrawlView } from "../views/crawl/CrawlView";
import { ContentView } from "../views/content/ContentView";
import { ContentGradeView } from "../views/content-grade/ContentGradeView";
import { RequirementsView } from "../views/requirements/RequirementsView";
import { MonitoringView } from "../views/monitoring/MonitoringView";
import { PerformanceView } from "../views/performance/PerformanceView";
import { AIAnalysisView } from "../views/issues/AIAnalysisView";
import { ReportsView } from "../views/reports/ReportsView";
import { ToolbenchView } from "../views/toolbench/ToolbenchView";
import { ExpiredDomainsView } from "../views/expired-domains/ExpiredDomainsView";
import { OverviewView } from "../views/overview/OverviewView";
import { SiteStrategyView } from "../views/site-strategy/SiteStrategyView";
import { SeoOpportunitiesView } from "../views/seo-opportunities/SeoOpportunitiesView";
import { SchedulesAlertsView } from "../views/schedules-alerts/SchedulesAlertsView";
import { AlgorithmMonitorView } from "../views/algorithm-monitor/AlgorithmMonitorView";
import { AIVisibilityView } from "../views/ai-visibility/AIVisibilityView";
import { ExperimentsView } from "../views/experiments/ExperimentsView";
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

// Stands in for a view name the workspace does not know, such as a stale stored one. It says
// so plainly: figures here would be invented ones.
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
  if (view === "Site Crawl") return <CrawlView navigate={navigate} />;
  if (view === "Requirements") return <RequirementsView />;
  if (view === "Agent Readiness") return <AgentReadinessView />;
  if (view === "Monitoring") return <MonitoringView navigate={navigate} />;
  if (view === "Performance") return <PerformanceView navigate={navigate} />;
  if (view === "AI Analysis") return <AIAnalysisView navigate={navigate} />;
  if (view === "Reports") return <ReportsView navigate={navigate} />;
  if (view === "Toolbench") return <ToolbenchView />;
  if (view === "Expired Domains") return <ExpiredDomainsView navigate={navigate} />;
  if (view === "Site Strategy") return <SiteStrategyView />;
  if (view === "SEO Opportunities") return <SeoOpportunitiesView navigate={navigate} />;
  if (view === "Cluster Lab") return <ClusterLabView />;
  if (view === "Content") return <ContentView navigate={navigate} />;
  if (view === "Content Grade") return <ContentGradeView navigate={navigate} />;
  if (view === "Automation") return <SchedulesAlertsView navigate={navigate} />;
  if (view === "SEO AI Autopilot") return <AutopilotView navigate={navigate} />;
  if (view === "Algorithm Monitor") return <AlgorithmMonitorView onNav={navigate} />;
  if (view === "AI Visibility") return <AIVisibilityView onNav={navigate} />;
  if (view === "Experiments") return <ExperimentsView onNav={navigate} />;
  if (view === "Help") return <HelpCenterView navigate={navigate} />;
  return <PlaceholderView view={view} />;
}
