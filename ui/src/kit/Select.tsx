import { Check, ChevronDown } from "lucide-react";
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent } from "react";
import { createPortal } from "react-dom";
import { useEscape } from "./keys";

export interface SelectOption {
  value: string;
  label: string;
  description?: string;
}

export interface SelectProps {
  value: string;
  options: SelectOption[];
  onChange: (value: string) => void;
  ariaLabel: string;
  placeholder?: string;
  emptyMessage?: string;
  disabled?: boolean;
}

const GAP = 7;
const MARGIN = 12;

export interface MenuPlacement {
  top: number;
  left: number;
  width: number;
  maxHeight: number;
  upwards: boolean;
}

// Where the menu goes for a trigger's rectangle in a window of the given height: below unless
// there is little room there and more above; height clamped to 120..320 px.
export function placeMenu(rect: { top: number; bottom: number; left: number; width: number }, windowHeight: number): MenuPlacement {
  const below = windowHeight - rect.bottom - GAP - MARGIN;
  const above = rect.top - GAP - MARGIN;
  const upwards = below < 180 && above > below;
  const maxHeight = Math.min(320, Math.max(120, upwards ? above : below));
  return {
    upwards,
    maxHeight,
    left: rect.left,
    width: rect.width,
    top: upwards ? rect.top - GAP : rect.bottom + GAP,
  };
}

export function Select({
  value,
  options,
  onChange,
  ariaLabel,
  placeholder = "Select an option",
  emptyMessage = "No options available",
  disabled = false,
}: SelectProps) {
  const [open, setOpen] = useState(false);
  const [highlight, setHighlight] = useState(0);
  const [placement, setPlacement] = useState<MenuPlacement | null>(null);
  const trigger = useRef<HTMLButtonElement>(null);
  const menu = useRef<HTMLDivElement>(null);

  // The open menu is the top layer, so Escape closes it and not the dialog or panel around it.
  useEscape(() => setOpen(false), open);

  const selected = options.find((o) => o.value === value);
  const shown = selected ? selected.label : value !== "" ? value : placeholder;

  const place = useCallback(() => {
    const rect = trigger.current?.getBoundingClientRect();
    if (rect) setPlacement(placeMenu(rect, window.innerHeight));
  }, []);

  useLayoutEffect(() => {
    if (!open) return undefined;
    place();
    window.addEventListener("resize", place);
    window.addEventListener("scroll", place, true);
    return () => {
      window.removeEventListener("resize", place);
      window.removeEventListener("scroll", place, true);
    };
  }, [open, place]);

  useEffect(() => {
    if (!open) return undefined;
    const onPress = (event: MouseEvent) => {
      const target = event.target as Node;
      if (trigger.current?.contains(target) || menu.current?.contains(target)) return;
      setOpen(false);
    };
    document.addEventListener("mousedown", onPress);
    return () => document.removeEventListener("mousedown", onPress);
  }, [open]);

  const choose = (option: SelectOption) => {
    onChange(option.value);
    setOpen(false);
  };

  const openMenu = () => {
    setHighlight(0);
    setOpen(true);
  };

  const onKeyDown = (event: KeyboardEvent) => {
    if (disabled) return;
    const last = options.length - 1;
    switch (event.key) {
      case "ArrowDown":
      case "ArrowUp": {
        event.preventDefault();
        const step = event.key === "ArrowDown" ? 1 : -1;
        if (!open) {
          setOpen(true);
          setHighlight((h) => Math.max(0, Math.min(last, h + step)));
        } else {
          setHighlight((h) => Math.max(0, Math.min(last, h + step)));
        }
        break;
      }
      case "Enter":
      case " ": {
        event.preventDefault();
        if (!open) {
          openMenu();
        } else {
          const option = options[highlight];
          if (option) choose(option);
        }
        break;
      }
      default:
        break;
    }
  };

  const style = placement
    ? {
        position: "fixed" as const,
        left: placement.left,
        width: placement.width,
        maxHeight: placement.maxHeight,
        ...(placement.upwards ? { bottom: window.innerHeight - placement.top } : { top: placement.top }),
      }
    : undefined;

  return (
    <div className="select" onKeyDown={onKeyDown}>
      <button
        ref={trigger}
        type="button"
        className={`select-trigger${selected || value !== "" ? "" : " is-placeholder"}`}
        aria-haspopup="listbox"
        aria-expanded={open}
        aria-label={ariaLabel}
        disabled={disabled}
        onClick={() => (open ? setOpen(false) : openMenu())}
      >
        <span className="select-value">{shown}</span>
        <ChevronDown size={16} aria-hidden="true" />
      </button>
      {open &&
        createPortal(
          <div ref={menu} className="select-menu select-menu-portal" role="listbox" aria-label={ariaLabel} style={style}>
            {options.length === 0 ? (
              <div className="select-empty">{emptyMessage}</div>
            ) : (
              options.map((option, index) => (
                <button
                  key={option.value}
                  type="button"
                  role="option"
                  aria-selected={option.value === value}
                  className={`select-option${index === highlight ? " is-highlighted" : ""}`}
                  onMouseEnter={() => setHighlight(index)}
                  onClick={() => choose(option)}
                >
                  <span className="select-option-text">
                    <strong>{option.label}</strong>
                    {option.description && <small>{option.description}</small>}
                  </span>
                  {option.value === value && <Check size={15} aria-hidden="true" />}
                </button>
              ))
            )}
          </div>,
          document.body,
        )}
    </div>
  );
}
