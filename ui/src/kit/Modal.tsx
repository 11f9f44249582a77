import type { ReactNode } from "react";

export interface ModalProps {
  title: ReactNode;
  close: () => void;
  children?: ReactNode;
  className?: string;
}

export function Modal({ title, close, children, className }: ModalProps) {
  return (
    <div className="modal-backdrop" onMouseDown={close}>
      <div
        className={`modal-panel${className ? ` ${className}` : ""}`}
        role="dialog"
        aria-modal="true"
        onMouseDown={(event) => event.stopPropagation()}
      >
        <div className="modal-head">
          <h2>{title}</h2>
          <button type="button" className="modal-close" aria-label="Close" onClick={close}>
            ×
          </button>
        </div>
        {children}
      </div>
    </div>
  );
}
