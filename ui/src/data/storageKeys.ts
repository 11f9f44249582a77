// Local-storage keys shared by several parts of the interface.
export const TOKEN_KEY = "quillfen-token";
export const PASSWORD_CHANGE_KEY = "quillfen-password-change-required";

// A stored text, or "" when storage is unavailable or the key is absent.
export function readText(key: string): string {
  try {
    return window.localStorage.getItem(key) ?? "";
  } catch {
    return "";
  }
}

export function removeKey(key: string): void {
  try {
    window.localStorage.removeItem(key);
  } catch {
    // Storage unavailable: nothing to remove.
  }
}
