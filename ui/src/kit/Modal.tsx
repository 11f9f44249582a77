import { useEffect, useId, useRef, type KeyboardEvent, type ReactNode } from "react";
import { useEscape } from "./keys";

export interface ModalProps {
  title: ReactNode;
  close: () => void;
  children?: ReactNode;
  className?: string;
  // The close button's name, where "Close" alone would not say what closes.
  closeLabel?: string;
  // A line above the title.
  kicker?: ReactNode;
}

const FOCUSABLE =
  'a[href], button:not([disabled]), input:not([disabled]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

// A modal dialog: Escape closes it, and Tab stays inside it while it is open (the page behind
// cannot be used anyway); the focus goes back where it was when it closes.
export function Modal({ title, close, children, className, closeLabel = "Close", kicker }: ModalProps) {
  const titleId = useId();
  const panel = useRef<HTMLDivElement>(null);
  useEscape(close);

  useEffect(() => {
    const before = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    const node = panel.current;
    if (node && !node.contains(document.activeElement)) {
      const first = Array.from(node.querySelectorAll<HTMLElement>(FOCUSABLE)).find((el) => !el.classList.contains("modal-close"));
      (first ?? node).focus();
    }
    return () => {
      if (before?.isConnected) before.focus();
    };
  }, []);

  const keepFocusInside = (event: KeyboardEvent) => {
    if (event.key !== "Tab" || !panel.current) return;
    const items = Array.from(panel.current.querySelectorAll<HTMLElement>(FOCUSABLE));
    const first = items[0];
    const last = items[items.length - 1];
    if (!first || !last) return;
    if (event.shiftKey && (document.activeElement === first || document.activeElement === panel.current)) {
      event.preventDefault();
      last.focus();
    } else if (!event.shiftKey && document.activeElement === last) {
      event.preventDefault();
      first.focus();
    }
  };

  return (
    <div className="modal-backdrop" onMouseDown={close}>
      <div
        ref={panel}
        className={`modal-panel${className ? ` ${className}` : ""}`}
        role="dialog"
        aria-modal="true"
        aria-labelledby={titleId}
        tabIndex={-1}
        onKeyDown={keepFocusInside}
        onMouseDown={(event) => event.stopPropagation()}
      >
        <div className="modal-head">
          {kicker ? (
            <div className="modal-title">
              <div className="modal-kicker">{kicker}</div>
              <h2 id={titleId}>{title}</h2>
            </div>
          ) : (
            <h2 id={titleId}>{title}</h2>
          )}
          <button type="button" className="modal-close" aria-label={closeLabel} onClick={close}>
            ×
          </button>
        </div>
        {children}
      </div>
    </div>
  );
}
