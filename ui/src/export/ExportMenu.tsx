import { useEffect, useRef, useState } from "react";
import { EXPORT_FORMATS, type ExportFormat } from "./exportTable";
import { ChevronDown, Download, FileCode, FileJson, FileSpreadsheet, type LucideIcon, Sheet } from "lucide-react";
import { useEscape } from "../kit";
import "./export-menu.css";

interface Props {
  onExport: (format: ExportFormat) => void;
  label?: string;
  compact?: boolean;
  disabled?: boolean;
}

const ICONS: Record<ExportFormat, LucideIcon> = {
  csv: Sheet,
  xls: FileSpreadsheet,
  json: FileJson,
  html: FileCode,
};

function FormatIcon({ format }: { format: ExportFormat }) {
  const Drawn = ICONS[format];
  return <Drawn size={16} strokeWidth={1.8} aria-hidden="true" />;
}

export function ExportMenu({ onExport, label = "Export", compact = false, disabled = false }: Props) {
  const [open, setOpen] = useState(false);
  const root = useRef<HTMLDivElement>(null);
  useEscape(() => setOpen(false), open);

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
        <Download size={16} strokeWidth={1.8} aria-hidden="true" />
        {compact ? null : <span>{label}</span>}
        <ChevronDown size={16} strokeWidth={1.8} aria-hidden="true" />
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
              <FormatIcon format={format} />
              <span>{name}</span>
            </button>
          ))}
        </div>
      ) : null}
    </div>
  );
}
