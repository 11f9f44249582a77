import { OnboardingWizard } from "../views/onboarding/OnboardingWizard";

interface Props {
  navigate: (view: string) => void;
  activeView: string;
  onActiveChange: (active: boolean) => void;
}

// The first-run wizard above the workspace; while it reports itself active the frame keeps the
// rest of the window inert.
export function OnboardingGate({ navigate, activeView, onActiveChange }: Props) {
  return <OnboardingWizard onGateChange={onActiveChange} navigate={navigate} activeView={activeView} />;
}
