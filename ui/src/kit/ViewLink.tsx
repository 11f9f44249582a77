import { ArrowRight } from "lucide-react";
import type { ReactNode } from "react";
import { classNames } from "./Button";
import "./controls.css";

export interface ViewLinkProps {
  // The name of the view to open, as the frame knows it.
  view: string;
  // The frame's navigate operation. Without it (a view shown on its own) the link is not drawn,
  // since it could lead nowhere.
  navigate?: (view: string) => void;
  children: ReactNode;
  className?: string;
  // The accessible name when the visible text alone would be ambiguous.
  label?: string;
  // Runs just before the view opens: hands over what the next view should start with.
  onOpen?: () => void;
}

// A link from one view to another: where a person doing this view's work would look for the
// other view's work.
export function ViewLink({ view, navigate, children, className, label, onOpen }: ViewLinkProps) {
  if (!navigate) return null;
  return (
    <button
      type="button"
      className={classNames("view-link", className)}
      aria-label={label}
      onClick={() => {
        onOpen?.();
        navigate(view);
      }}
    >
      <span>{children}</span>
      <ArrowRight size={14} aria-hidden="true" />
    </button>
  );
}
