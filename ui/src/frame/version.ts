// Stamped by the build; a development server shows the placeholders.
export const APP_VERSION: string = import.meta.env.VITE_LARKSPAN_VERSION ?? "0.1.0";
export const APP_BUILD: string = import.meta.env.VITE_LARKSPAN_BUILD ?? "local";
