// The line a view shows when the service answers 409: the provider it needs is not configured.
// The service's message names the setting; the button opens where it is set.
import { ApiError } from "../service/api";

export const INTEGRATIONS_VIEW = "Settings";

export function needsSetup(reason: unknown): reason is ApiError {
  return reason instanceof ApiError && reason.status === 409;
}

export function SetupNeeded({ message, onNav }: { message: string; onNav?: (view: string) => void }) {
  return (
    <p className="form-error view-error setup-needed" role="status">
      {message}{" "}
      {onNav ? (
        <button type="button" className="text-button" onClick={() => onNav(INTEGRATIONS_VIEW)}>
          Open Settings → Integrations
        </button>
      ) : null}
    </p>
  );
}
