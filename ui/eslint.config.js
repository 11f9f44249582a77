// Lint for the interface: typescript-eslint's recommended rules, the hook rules, and the import
// boundaries between the rooms of src/, stated once here instead of in every review.
import reactHooks from "eslint-plugin-react-hooks";
import tseslint from "typescript-eslint";

// Only core/ holds the bridge to the native core; everyone else goes through core/commands.ts.
const transportOutsideCore = {
  group: ["**/core/transport", "**/core/transport.*"],
  message: "Reach the native core through core/commands.ts; only core/ uses the transport.",
};

// The web service is reached through service/ alone, so no other room opens its own connection.
const ownNetwork = ["fetch", "XMLHttpRequest", "WebSocket", "EventSource"].map((name) => ({
  name,
  message: "Reach the web service through service/ and the native core through core/commands.ts.",
}));

export default tseslint.config(
  { ignores: ["dist/**", "node_modules/**"] },
  ...tseslint.configs.recommended,
  {
    files: ["src/**/*.{ts,tsx}", "tests/**/*.{ts,tsx}"],
    plugins: { "react-hooks": reactHooks },
    rules: {
      "react-hooks/rules-of-hooks": "error",
      // A missed dependency or clean-up is a real fault here (stale results, leaked timers).
      "react-hooks/exhaustive-deps": "error",
    },
  },
  {
    files: ["src/**/*.{ts,tsx}"],
    ignores: ["src/core/**"],
    rules: {
      "no-restricted-imports": ["error", { patterns: [transportOutsideCore] }],
      "no-restricted-globals": ["error", ...ownNetwork],
    },
  },
  {
    files: ["src/service/**/*.{ts,tsx}"],
    rules: { "no-restricted-globals": "off" },
  },
  {
    // The kit is shared by every view and the frame, so it depends on none of them.
    files: ["src/kit/**/*.{ts,tsx}"],
    rules: {
      "no-restricted-imports": [
        "error",
        {
          patterns: [
            {
              group: ["**/core", "**/core/**", "**/service", "**/service/**", "**/views", "**/views/**"],
              message: "The kit imports nothing from core/, service/ or views/; pass data in through props.",
            },
          ],
        },
      ],
    },
  },
);
