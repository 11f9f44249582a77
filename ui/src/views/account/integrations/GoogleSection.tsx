import { ProviderCard } from "./ProviderCard";
import type { ProviderEntry } from "./integrations";

// Google's place in Integrations: the OAuth client of the user's own Google Cloud project and
// the provider's state.
export function GoogleSection({ entry, onChanged }: { entry: ProviderEntry; onChanged: () => void }) {
  return (
    <ProviderCard
      entry={entry}
      onChanged={onChanged}
      intro="Create an OAuth client of the type “Desktop app” in your own Google Cloud project and enter its client ID and secret here."
    />
  );
}
