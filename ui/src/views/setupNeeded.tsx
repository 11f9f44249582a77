// The line a view shows when the service answers 409: the provider it needs is not configured.
// The service's message names the setting; the button opens where it is set.
import { INTEGRATIONS_VIEW } from "../frame/views";
import { ApiError, apiRequest } from "../service/api";

export function needsSetup(reason: unknown): reason is ApiError {
  return reason instanceof ApiError && reason.status === 409;
}

// The button that opens Settings → Integrations, where the view can navigate.
export function OpenIntegrations({ onNav }: { onNav?: (view: string) => void }) {
  return onNav ? (
    <button type="button" className="text-button" onClick={() => onNav(INTEGRATIONS_VIEW)}>
      Open Settings → Integrations
    </button>
  ) : null;
}

export function SetupNeeded({ message, onNav }: { message: string; onNav?: (view: string) => void }) {
  return (
    <p className="form-error view-error setup-needed" role="status">
      {message} <OpenIntegrations onNav={onNav} />
    </p>
  );
}

// The setting a view needs before its first use, from the service's provider list: its message
// when the account has not configured `provider`, else "" (also when the list cannot be read:
// the view's own requests then say what is wrong).
export async function providerSetupMessage(provider: string): Promise<string> {
  try {
    const answer = await apiRequest<{ providers?: unknown }>("/integrations", { silent: true });
    const list = Array.isArray(answer?.providers) ? (answer.providers as Record<string, unknown>[]) : [];
    const entry = list.find((p) => p.provider === provider);
    return entry && entry.state === "not_configured" && typeof entry.setupMessage === "string" ? entry.setupMessage : "";
  } catch {
    return "";
  }
}
