import { useEffect, useLayoutEffect, useRef } from "react";

// Escape closes the most recently opened layer only (a menu over a dialog over a panel), so
// one key press never closes two things. One document listener serves every layer.
const layers: Array<() => void> = [];

function onKeyDown(event: KeyboardEvent) {
  if (event.key !== "Escape" || event.defaultPrevented || event.isComposing) return;
  const top = layers[layers.length - 1];
  if (!top) return;
  event.preventDefault();
  top();
}

export function useEscape(close: () => void, active = true) {
  const latest = useRef(close);
  useLayoutEffect(() => {
    latest.current = close;
  });
  useEffect(() => {
    if (!active) return undefined;
    const layer = () => latest.current();
    layers.push(layer);
    if (layers.length === 1) document.addEventListener("keydown", onKeyDown);
    return () => {
      const at = layers.lastIndexOf(layer);
      if (at >= 0) layers.splice(at, 1);
      if (layers.length === 0) document.removeEventListener("keydown", onKeyDown);
    };
  }, [active]);
}

const SEARCH_FIELD = ".data-table-search input";

// Ctrl+F: the search field of the table on screen; inside an open dialog, only the dialog's.
// Returns whether there was one to focus.
export function focusTableSearch(root: ParentNode = document): boolean {
  const dialogs = root.querySelectorAll<HTMLElement>('[aria-modal="true"]');
  const scope: ParentNode = dialogs[dialogs.length - 1] ?? root;
  const field = Array.from(scope.querySelectorAll<HTMLInputElement>(SEARCH_FIELD)).find(
    (input) => !input.disabled && !input.closest("[inert]"),
  );
  if (!field) return false;
  field.focus();
  field.select();
  return true;
}

// Ctrl+F goes to the search field of the table on screen, as a desktop program's find does.
// Where no table is shown the key is left alone.
export function useFindShortcut() {
  useEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => {
      if (!event.ctrlKey || event.altKey || event.shiftKey || event.metaKey || event.key.toLowerCase() !== "f") return;
      if (focusTableSearch()) event.preventDefault();
    };
    document.addEventListener("keydown", onKeyDown);
    return () => document.removeEventListener("keydown", onKeyDown);
  }, []);
}
