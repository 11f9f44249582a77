import { Loader2 } from "lucide-react";
import type { ComponentPropsWithRef, ReactNode } from "react";
import "./controls.css";

export type ButtonVariant = "primary" | "secondary" | "danger" | "ghost";

export interface ButtonProps extends ComponentPropsWithRef<"button"> {
  variant?: ButtonVariant;
  // Drawn before the label in its own box, so the gap between them is the button's, never
  // whatever white space the caller happens to leave.
  icon?: ReactNode;
  // Shows a spinner in place of the icon; the caller decides whether the button stays enabled.
  busy?: boolean;
  small?: boolean;
  // A toggle that is on (a chosen filter, an open panel).
  active?: boolean;
}

export function classNames(...names: (string | false | null | undefined)[]): string {
  return names.filter(Boolean).join(" ");
}

export function Button({ variant = "secondary", icon, busy = false, small = false, active = false, className, children, type = "button", ...rest }: ButtonProps) {
  const shownIcon = busy ? <Loader2 size={15} className="kit-spin" /> : icon;
  return (
    <button
      type={type}
      className={classNames("button", `button-${variant}`, small && "button-small", active && "active", className)}
      aria-busy={busy || undefined}
      {...rest}
    >
      {shownIcon && (
        <span className="button-icon" aria-hidden="true">
          {shownIcon}
        </span>
      )}
      {children !== undefined && children !== null && children !== false && <span className="button-label">{children}</span>}
    </button>
  );
}

export interface IconButtonProps extends Omit<ComponentPropsWithRef<"button">, "children"> {
  // The accessible name, also shown as the tooltip: the button has no visible text.
  label: string;
  icon: ReactNode;
  variant?: "default" | "danger";
  active?: boolean;
}

export function IconButton({ label, icon, variant = "default", active = false, className, type = "button", title, ...rest }: IconButtonProps) {
  return (
    <button
      type={type}
      className={classNames("icon-button", variant === "danger" && "icon-button-danger", active && "active", className)}
      aria-label={label}
      title={title ?? label}
      {...rest}
    >
      <span className="button-icon" aria-hidden="true">
        {icon}
      </span>
    </button>
  );
}
