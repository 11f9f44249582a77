// The advanced configuration panel: configuration profiles, the project's extraction schemas
// and the crawler's URL, limit, content and header options, with the live URL rule preview.
import { AlertTriangle, CheckCircle2, Trash2 } from "lucide-react";
import { useMemo, type ReactNode } from "react";
import { Select } from "../../kit";
import { clampField, DEFAULT_FORM_OPTIONS, type ExtractionSchema, type FormOptions } from "./crawlOptions";
import { localDateTime } from "./progress";
import { previewUrlRules } from "./rulePreview";

export interface CrawlConfigProfile {
  id: number;
  projectId: string;
  name: string;
  configJson: string;
  updatedAt: string;
}

export interface CrawlOptionsPanelProps {
  form: FormOptions;
  setForm: (update: (prev: FormOptions) => FormOptions) => void;
  headerText: string;
  setHeaderText: (text: string) => void;
  startUrl: string;
  schemas: ExtractionSchema[];
  profiles: CrawlConfigProfile[];
  profileId: string;
  profileName: string;
  setProfileName: (name: string) => void;
  canArchive: boolean;
  onArchive: () => void;
  onRestore: (id: string) => void;
  onDeleteProfile: () => void;
  previewText: string;
  setPreviewText: (text: string) => void;
}

type TextKey = { [K in keyof FormOptions]: FormOptions[K] extends string ? K : never }[keyof FormOptions];
type NumberKey = { [K in keyof FormOptions]: FormOptions[K] extends number ? K : never }[keyof FormOptions];
type BoolKey = { [K in keyof FormOptions]: FormOptions[K] extends boolean ? K : never }[keyof FormOptions];

const LANGUAGES = [
  { value: "auto", label: "Detect automatically" },
  { value: "en-US", label: "English (US)" },
  { value: "en-GB", label: "English (UK)" },
  { value: "pl-PL", label: "Polish" },
  { value: "de-DE", label: "German" },
  { value: "fr", label: "French" },
  { value: "es", label: "Spanish" },
];

function Field({ label, note, children }: { label: string; note?: string; children: ReactNode }) {
  return (
    <label className="form-field">
      <span>{label}</span>
      {children}
      {note && <small>{note}</small>}
    </label>
  );
}

export function CrawlOptionsPanel(props: CrawlOptionsPanelProps) {
  const { form, setForm } = props;
  const text = (key: TextKey, placeholder: string, spellCheck = true) => (
    <input
      value={form[key]}
      placeholder={placeholder}
      spellCheck={spellCheck}
      onChange={(e) => {
        const value = e.target.value;
        setForm((prev) => ({ ...prev, [key]: value }));
      }}
    />
  );
  const area = (key: TextKey, rows: number, placeholder: string) => (
    <textarea
      rows={rows}
      value={form[key]}
      placeholder={placeholder}
      spellCheck={false}
      onChange={(e) => {
        const value = e.target.value;
        setForm((prev) => ({ ...prev, [key]: value }));
      }}
    />
  );
  const number = (key: NumberKey, min: number, max?: number, step?: number) => (
    <input
      type="number"
      min={min}
      max={max}
      step={step}
      value={form[key]}
      onChange={(e) => {
        const value = clampField(key, e.target.valueAsNumber);
        setForm((prev) => ({ ...prev, [key]: value }));
      }}
    />
  );
  const check = (key: BoolKey, label: string) => (
    <label className="check-field">
      <input
        type="checkbox"
        checked={form[key]}
        onChange={(e) => {
          const value = e.target.checked;
          setForm((prev) => ({ ...prev, [key]: value }));
        }}
      />
      <span>{label}</span>
    </label>
  );

  const preview = useMemo(
    () => previewUrlRules(props.previewText, props.startUrl, form),
    [props.previewText, props.startUrl, form],
  );

  return (
    <section className="panel settings-form crawl-advanced">
      <div className="crawl-profile-manager">
        <h3>Crawl configuration profiles</h3>
        <p>
          Archive and restore non-secret crawler settings for this project. Cookies, form values, headers and proxy
          credentials are never stored here.
        </p>
        <div className="crawl-profile-row">
          <Select
            ariaLabel="Saved crawl configuration"
            placeholder="Select saved configuration"
            value={props.profileId}
            options={props.profiles.map((p) => ({ value: String(p.id), label: p.name, description: localDateTime(p.updatedAt) }))}
            onChange={props.onRestore}
          />
          <input
            value={props.profileName}
            maxLength={80}
            placeholder="Configuration profile name"
            onChange={(e) => props.setProfileName(e.target.value)}
          />
          <button type="button" className="secondary" disabled={!props.canArchive} onClick={props.onArchive}>
            Archive current configuration
          </button>
          <button
            type="button"
            className="icon-button"
            aria-label="Delete crawl configuration"
            disabled={props.profileId === ""}
            onClick={props.onDeleteProfile}
          >
            <Trash2 size={15} />
          </button>
        </div>
      </div>

      <div className="crawl-schema-summary">
        <h3>Project extraction schemas</h3>
        <p>Every saved Toolbench schema runs on each HTML page and is stored with the crawl evidence.</p>
        <span className="schema-count">{props.schemas.length} active</span>
        {props.schemas.map((s) => (
          <span key={s.id} className="chip">{`${s.name} · ${s.mode.toUpperCase()}`}</span>
        ))}
      </div>

      <Field label="Include URL regex">{text("includeRegex", "/blog/|/guides/")}</Field>
      <Field label="Exclude URL regex">{text("excludeRegex", "/admin/|\\?preview=")}</Field>
      <Field label="Custom robots rules" note="Project rules override matching robots.txt rules. Supports * wildcards and $ end anchors.">
        {area("customRobotsRules", 4, "Disallow: /staging/*\nAllow: /staging/public/$")}
      </Field>
      <Field label="Maximum crawl depth" note="0 means unlimited.">{number("maxDepth", 0)}</Field>
      <Field label="Maximum page size (KB)" note="0 means unlimited; violations remain visible as evidence.">
        {number("maxPageSizeKb", 0)}
      </Field>
      <Field label="Maximum links processed per page" note="0 means unlimited. Excess links are reported in the Limits tab.">
        {number("maxLinksPerPage", 0)}
      </Field>
      <Field label="Maximum redirect hops" note="The terminating redirect remains stored in the Limits tab.">
        {number("maxRedirects", 0, 50)}
      </Field>
      <Field label="Concurrent requests">{number("concurrency", 1, 32)}</Field>
      {check("removeQuery", "Remove query strings before deduplication")}
      <Field label="Strip tracking parameters" note="Exact parameter names, separated with commas.">
        {text("stripParameters", "utm_source,gclid,fbclid")}
      </Field>
      <Field label="Keep only these parameters" note="Optional allowlist. Exact strip rules still take precedence.">
        {text("preserveParameters", "page,lang,product")}
      </Field>
      <Field label="Strip parameter name regex">{text("stripParameterRegex", "^(utm_|debug_|session_)", false)}</Field>
      {check("removeEmptyParameters", "Remove parameters with empty values")}
      {check("sortQueryParameters", "Sort query parameters before deduplication")}
      <Field label="URL rewrite regex">{text("rewritePattern", "^https://old\\.example\\.com/(.*)$")}</Field>
      <Field label="Rewrite replacement">{text("rewriteReplacement", "https://new.example.com/$1")}</Field>
      <Field label="Additional rewrite rules">
        {area("rewriteRules", 3, "^https://example\\.com/tag/(.*)$ => https://example.com/topics/$1\n\\?page=1$ => ")}
      </Field>
      <Field label="URL rule preview">
        <input
          value={props.previewText}
          spellCheck={false}
          placeholder={props.startUrl.trim() || "https://example.com/page?utm_source=test#section"}
          onChange={(e) => props.setPreviewText(e.target.value)}
        />
      </Field>
      {preview.ok ? (
        <div className="rewrite-result valid">
          <CheckCircle2 size={15} />
          <div>
            <strong>Result</strong> <code>{preview.url}</code>
            <small>{preview.steps.length > 0 ? preview.steps.join(" · ") : "No rule changes this URL."}</small>
          </div>
        </div>
      ) : (
        <div className="rewrite-result invalid">
          <AlertTriangle size={15} />
          <span>{preview.error}</span>
        </div>
      )}
      <Field label="Main content CSS selector">{text("contentAreaSelector", "main, article, #content")}</Field>
      <Field label="Boilerplate exclusion selectors">
        {area("excludeContentSelectors", 4, DEFAULT_FORM_OPTIONS.excludeContentSelectors)}
      </Field>
      {check("languageToolEnabled", "Check spelling and grammar with a LanguageTool-compatible server")}
      <small className="field-note">
        Opt-in only: extracted main-page text is sent to the endpoint below. Use a local server when content must not
        leave this computer.
      </small>
      {form.languageToolEnabled && (
        <>
          <Field label="LanguageTool check endpoint">{text("languageToolUrl", DEFAULT_FORM_OPTIONS.languageToolUrl, false)}</Field>
          <Field label="Language">
            <Select
              ariaLabel="LanguageTool language"
              value={form.languageToolLanguage}
              options={LANGUAGES}
              onChange={(value) => setForm((prev) => ({ ...prev, languageToolLanguage: value }))}
            />
          </Field>
          <Field label="Maximum characters per page" note="Bounded to 1,000–50,000 characters and 100 saved findings per URL.">
            {number("languageToolMaxChars", 1000, 50000, 1000)}
          </Field>
        </>
      )}
      <Field label="Custom request headers">
        <textarea
          rows={4}
          value={props.headerText}
          spellCheck={false}
          placeholder={"Authorization: Bearer …\nX-Crawl-Environment: staging"}
          onChange={(e) => props.setHeaderText(e.target.value)}
        />
      </Field>
      <p className="integration-hint">
        Headers are used only by the local crawler. Secrets are not sent to the Velmora API, but they remain visible in
        this form during the session.
      </p>
    </section>
  );
}
