export interface ViewLoaderProps {
  view: string;
  message?: string;
}

export function ViewLoader({ view, message = "Preparing the workspace and loading project data…" }: ViewLoaderProps) {
  return (
    <main className="view-loader" aria-live="polite" aria-busy="true">
      <span className="view-loader-spinner" aria-hidden="true" />
      <strong>Opening {view}</strong>
      <span>{message}</span>
    </main>
  );
}
