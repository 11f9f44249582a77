import type { ReactNode } from "react";

export interface PageHeaderProps {
  kicker: ReactNode;
  title: ReactNode;
  titleAddon?: ReactNode;
  description?: ReactNode;
  action?: ReactNode;
  className?: string;
}

export function PageHeader({ kicker, title, titleAddon, description, action, className }: PageHeaderProps) {
  return (
    <header className={`page-header${className ? ` ${className}` : ""}`}>
      <div className="page-header-text">
        <div className="page-eyebrow">
          <span className="page-eyebrow-dot" aria-hidden="true" />
          {kicker}
        </div>
        <div className="page-title-row">
          <h1>{title}</h1>
          {titleAddon}
        </div>
        {description && <p className="page-description">{description}</p>}
      </div>
      {action && <div className="page-header-action">{action}</div>}
    </header>
  );
}

export interface WorkspacePageProps {
  title: ReactNode;
  subtitle?: ReactNode;
  action?: ReactNode;
  children?: ReactNode;
}

export function WorkspacePage({ title, subtitle, action, children }: WorkspacePageProps) {
  return (
    <div className="workspace-page">
      <PageHeader kicker="LARKSPAN · VELMORA" title={title} description={subtitle} action={action} />
      {children}
    </div>
  );
}
