// The advanced configuration panel: configuration profiles, the project's extraction schemas
// and the crawler's URL, limit, content and header options, with the live URL rule preview.
import { AlertTriangle, CheckCircle2, Trash2 } from "lucide-react";
import { useMemo } from "react";
import { Button, Checkbox, Field, IconButton, NumberField, Select, TextAreaField, TextField, TextInput, ViewLink } from "../../kit";
import { DEFAULT_FORM_OPTIONS, type ExtractionSchema, type FormOptions } from "./crawlOptions";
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
  // Opens another view: the schemas are made and tested in the Toolbench.
  navigate?: (view: string) => void;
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

export function CrawlOptionsPanel(props: CrawlOptionsPanelProps) {
  const { form, setForm } = props;
  const set = <K extends keyof FormOptions>(key: K, value: FormOptions[K]) => setForm((prev) => ({ ...prev, [key]: value }));
  const text = (key: TextKey, label: string, placeholder: string, spellCheck = true) => (
    <TextField label={label} value={form[key]} placeholder={placeholder} spellCheck={spellCheck} onChange={(e) => set(key, e.target.value)} />
  );
  const area = (key: TextKey, label: string, rows: number, placeholder: string, note?: string) => (
    <TextAreaField label={label} note={note} rows={rows} value={form[key]} placeholder={placeholder} spellCheck={false} onChange={(e) => set(key, e.target.value)} />
  );
  const number = (key: NumberKey, label: string, note: string | undefined, min: number, max?: number, step?: number) => (
    <NumberField label={label} note={note} min={min} max={max} step={step} value={form[key]} onChange={(value) => set(key, value)} />
  );
  const check = (key: BoolKey, label: string) => <Checkbox label={label} checked={form[key]} onChange={(value) => set(key, value)} />;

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
          <TextInput
            aria-label="Configuration profile name"
            value={props.profileName}
            maxLength={80}
            placeholder="Configuration profile name"
            onChange={(e) => props.setProfileName(e.target.value)}
          />
          <Button className="secondary" disabled={!props.canArchive} onClick={props.onArchive}>
            Archive current configuration
          </Button>
          <IconButton
            label="Delete crawl configuration"
            icon={<Trash2 size={15} />}
            disabled={props.profileId === ""}
            onClick={props.onDeleteProfile}
          />
        </div>
      </div>

      <div className="crawl-schema-summary">
        <h3>Project extraction schemas</h3>
        <p>Every saved Toolbench schema runs on each HTML page and is stored with the crawl evidence.</p>
        <span className="schema-count">{props.schemas.length} active</span>
        <ViewLink view="Toolbench" navigate={props.navigate}>
          Make and test schemas in the Toolbench
        </ViewLink>
        {props.schemas.map((s) => (
          <span key={s.id} className="chip">{`${s.name} · ${s.mode.toUpperCase()}`}</span>
        ))}
      </div>

      {text("includeRegex", "Include URL regex", "/blog/|/guides/")}
      {text("excludeRegex", "Exclude URL regex", "/admin/|\\?preview=")}
      {area(
        "customRobotsRules",
        "Custom robots rules",
        4,
        "Disallow: /staging/*\nAllow: /staging/public/$",
        "Project rules override matching robots.txt rules. Supports * wildcards and $ end anchors.",
      )}
      {number("maxDepth", "Maximum crawl depth", "0 means unlimited.", 0)}
      {number("maxPageSizeKb", "Maximum page size (KB)", "0 means unlimited; violations remain visible as evidence.", 0)}
      {number("maxLinksPerPage", "Maximum links processed per page", "0 means unlimited. Excess links are reported in the Limits tab.", 0)}
      {number("maxRedirects", "Maximum redirect hops", "The terminating redirect remains stored in the Limits tab.", 0, 50)}
      {number("concurrency", "Concurrent requests", undefined, 1, 32)}
      {check("removeQuery", "Remove query strings before deduplication")}
      <TextField
        label="Strip tracking parameters"
        note="Exact parameter names, separated with commas."
        value={form.stripParameters}
        placeholder="utm_source,gclid,fbclid"
        onChange={(e) => set("stripParameters", e.target.value)}
      />
      <TextField
        label="Keep only these parameters"
        note="Optional allowlist. Exact strip rules still take precedence."
        value={form.preserveParameters}
        placeholder="page,lang,product"
        onChange={(e) => set("preserveParameters", e.target.value)}
      />
      {text("stripParameterRegex", "Strip parameter name regex", "^(utm_|debug_|session_)", false)}
      {check("removeEmptyParameters", "Remove parameters with empty values")}
      {check("sortQueryParameters", "Sort query parameters before deduplication")}
      {text("rewritePattern", "URL rewrite regex", "^https://old\\.example\\.com/(.*)$")}
      {text("rewriteReplacement", "Rewrite replacement", "https://new.example.com/$1")}
      {area("rewriteRules", "Additional rewrite rules", 3, "^https://example\\.com/tag/(.*)$ => https://example.com/topics/$1\n\\?page=1$ => ")}
      <TextField
        label="URL rule preview"
        value={props.previewText}
        spellCheck={false}
        placeholder={props.startUrl.trim() || "https://example.com/page?utm_source=test#section"}
        onChange={(e) => props.setPreviewText(e.target.value)}
      />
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
      {text("contentAreaSelector", "Main content CSS selector", "main, article, #content")}
      {area("excludeContentSelectors", "Boilerplate exclusion selectors", 4, DEFAULT_FORM_OPTIONS.excludeContentSelectors)}
      {check("languageToolEnabled", "Check spelling and grammar with a LanguageTool-compatible server")}
      <small className="field-note">
        Opt-in only: extracted main-page text is sent to the endpoint below. Use a local server when content must not
        leave this computer.
      </small>
      {form.languageToolEnabled && (
        <>
          {text("languageToolUrl", "LanguageTool check endpoint", DEFAULT_FORM_OPTIONS.languageToolUrl, false)}
          <Field label="Language">
            <Select
              ariaLabel="LanguageTool language"
              value={form.languageToolLanguage}
              options={LANGUAGES}
              onChange={(value) => setForm((prev) => ({ ...prev, languageToolLanguage: value }))}
            />
          </Field>
          {number("languageToolMaxChars", "Maximum characters per page", "Bounded to 1,000–50,000 characters and 100 saved findings per URL.", 1000, 50000, 1000)}
        </>
      )}
      <TextAreaField
        label="Custom request headers"
        rows={4}
        value={props.headerText}
        spellCheck={false}
        placeholder={"Authorization: Bearer …\nX-Crawl-Environment: staging"}
        onChange={(e) => props.setHeaderText(e.target.value)}
      />
      <p className="integration-hint">
        Headers are used only by the local crawler. Secrets are not sent to the Velmora API, but they remain visible in
        this form during the session.
      </p>
    </section>
  );
}
