// The text a failed call shows: its own message, or the caller's fallback when it has none.
export function errorMessage(reason: unknown, fallback: string): string {
  if (typeof reason === "string" && reason) return reason;
  if (typeof reason === "object" && reason !== null) {
    const message = (reason as { message?: unknown }).message;
    if (typeof message === "string" && message) return message;
  }
  return fallback;
}
