import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { App } from "./frame/App";
import { ErrorBoundary } from "./frame/ErrorBoundary";
import "./styles/tokens.css";
import "./styles/frame.css";
import "./kit/kit.css";
import "./kit/charts/charts.css";
import "./frame/notices.css";

// The interface has no browser context menu anywhere.
document.addEventListener("contextmenu", (event) => event.preventDefault());

const root = document.getElementById("root");
if (root) {
  createRoot(root).render(
    <StrictMode>
      <ErrorBoundary>
        <App />
      </ErrorBoundary>
    </StrictMode>,
  );
}
