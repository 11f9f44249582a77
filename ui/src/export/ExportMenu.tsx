import { useEffect, useRef, useState } from "react";
import { EXPORT_FORMATS, type ExportFormat } from "./exportTable";
import "./export-menu.css";

interface Props {
  onExport: (format: ExportFormat) => void;
  label?: string;
  compact?: boolean;
  disabled?: boolean;
}

const ICONS: Record<ExportFormat, string> = {
  csv: "M4 5h16v14H4zM4 10h16M4 15h16M10 5v14",
  xls: "M5 3h10l4 4v14H5zM9 11l6 6M15 11l-6 6",
  json: "M5 3h10l4 4v14H5zM10 11c-1 0-1 1-1 2s-1 1-1 1 1 0 1 1 0 2 1 2M14 11c1 0 1 1 1 2s1 1 1 1-1 0-1 1 0 2-1 2",
  html: "M5 3h10l4 4v14H5zM9 12h6M9 16h6",
};

function Icon({ d }: { d: string }) {
  return (
    <svg viewBox="0 0 24 24" width="16" height="16" aria-hidden="true">
      <path d={d} fill="none" stroke="currentColor" strokeWidth="1.8" strokeLinecap="round" strokeLinejoin="round" />
    </svg>
  );
}

export function ExportMenu({ onExport, label = "Export", compact = false, disabled = false }: Props) {
  const [open, setOpen] = useState(false);
  const root = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (!open) return;
    const onPress = (event: MouseEvent) => {
      if (root.current && event.target instanceof Node && !root.current.contains(event.target)) setOpen(false);
    };
    document.addEventListener("mousedown", onPress);
    return () => document.removeEventListener("mousedown", onPress);
  }, [open]);

  return (
    <div className="export-menu" ref={root}>
      <button
        type="button"
        className={compact ? "export-trigger compact" : "export-trigger button-secondary"}
        aria-haspopup="menu"
        aria-expanded={open}
        disabled={disabled}
        title={compact ? label : undefined}
        aria-label={compact ? label : undefined}
        onClick={() => setOpen((v) => !v)}
      >
        <Icon d="M12 4v11M7 10l5 5 5-5M5 20h14" />
        {compact ? null : <span>{label}</span>}
        <Icon d="M7 10l5 5 5-5" />
      </button>
      {open ? (
        <div className="export-options" role="menu">
          {EXPORT_FORMATS.map(({ format, label: name }) => (
            <button
              key={format}
              type="button"
              role="menuitem"
              onClick={() => {
                setOpen(false);
                onExport(format);
              }}
            >
              <Icon d={ICONS[format]} />
              <span>{name}</span>
            </button>
          ))}
        </div>
      ) : null}
    </div>
  );
}
