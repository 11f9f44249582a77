import { useEffect } from "react";

interface Props {
  navigate: (view: string) => void;
  onActiveChange: (active: boolean) => void;
}

// The first-run wizard stands here. Until it exists the gate steps aside at once, so the
// workspace is usable from the first sign-in.
export function OnboardingGate({ onActiveChange }: Props) {
  useEffect(() => {
    onActiveChange(false);
  }, [onActiveChange]);
  return null;
}
