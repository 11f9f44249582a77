import { MetricCard, ScoreLine, ViewLoader } from "../kit";
import { AccountView } from "../views/account/AccountView";
import { ProjectsView } from "../views/account/ProjectsView";
import { CrawlView } from "../views/crawl/CrawlView";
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
// Fixed sample figures; it loads nothing.
export function PlaceholderDashboard({ view }: { view: string }) {
  return (
    <section className="placeholder-dashboard" aria-label={view}>
      <h1>{view}</h1>
      <p className="placeholder-line">This part of the workspace is on its way.</p>
      <div className="placeholder-grid">
        <MetricCard label="Pages crawled" value="1,284" delta="12% this week" graph="up" />
        <MetricCard label="Open issues" value="37" delta="5 new" warning graph="down" />
        <MetricCard label="Indexable" value="92" suffix="%" delta="stable" graph="high" />
      </div>
      <div className="placeholder-scores">
        <ScoreLine label="Technical health" value={86} />
        <ScoreLine label="Content coverage" value={64} />
      </div>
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
  if (view === "Site Crawl") return <CrawlView />;
  return <PlaceholderDashboard view={view} />;
}
