import { Component, type ErrorInfo, type ReactNode } from "react";

interface Props {
  children: ReactNode;
  // Reloads the page; replaceable in tests.
  reload?: () => void;
}

interface State {
  error: unknown;
  failed: boolean;
}

// Any error thrown while rendering below the root replaces the whole window with a crash
// screen; reloading brings the user back to the stored view.
export class ErrorBoundary extends Component<Props, State> {
  state: State = { error: undefined, failed: false };

  static getDerivedStateFromError(error: unknown): State {
    return { error, failed: true };
  }

  componentDidCatch(error: unknown, info: ErrorInfo): void {
    console.error("Application view failed", error, info.componentStack);
  }

  private readonly handleReload = () => {
    this.setState({ error: undefined, failed: false });
    (this.props.reload ?? (() => window.location.reload()))();
  };

  render(): ReactNode {
    if (!this.state.failed) return this.props.children;
    const { error } = this.state;
    // Anything thrown may carry a message, not only Error objects.
    const message =
      typeof error === "object" && error !== null ? (error as { message?: unknown }).message : undefined;
    const details = typeof message === "string" && message ? message : "Unknown rendering error";
    return (
      <div className="crash-screen">
        <div className="crash-card" role="alert">
          <svg className="crash-icon" viewBox="0 0 24 24" width="28" height="28" aria-hidden="true">
            <path d="M12 3 2 21h20L12 3Z" fill="none" stroke="currentColor" strokeWidth="2" strokeLinejoin="round" />
            <path d="M12 10v5M12 18v.5" stroke="currentColor" strokeWidth="2" strokeLinecap="round" />
          </svg>
          <p className="crash-eyebrow">APPLICATION ERROR</p>
          <h1>This view could not be displayed</h1>
          <p className="crash-summary">
            An unexpected interface error occurred. Reload the application to restore the current workspace.
          </p>
          <details className="crash-details">
            <summary>Technical details</summary>
            <pre>{details}</pre>
          </details>
          <button type="button" className="button-primary" onClick={this.handleReload}>
            Reload application
          </button>
        </div>
      </div>
    );
  }
}
