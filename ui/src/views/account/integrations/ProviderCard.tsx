import { useState, type FormEvent } from "react";
import { Button, Field, Select, TextField, formatDateTime } from "../../../kit";
import { messageOf } from "../../../core/commands";
import {
  STATE_LABELS,
  formOf,
  removeProvider,
  saveProvider,
  testProvider,
  type ProviderEntry,
  type ProviderForm,
} from "./integrations";

// One provider's settings: its state, its form (secrets as password fields that are never filled
// from storage), and the test and remove actions.
export function ProviderCard({ entry, onChanged, intro }: { entry: ProviderEntry; onChanged: () => void; intro?: string }) {
  const [form, setForm] = useState<ProviderForm>(() => formOf(entry));
  const [formEntry, setFormEntry] = useState(entry);
  const [busy, setBusy] = useState<"" | "save" | "test" | "remove">("");
  const [line, setLine] = useState<{ text: string; tone: "ok" | "error" } | undefined>(undefined);
  // A newly read entry resets the form in the same render that shows it. Reset from an effect, it
  // would land after the render, and a field typed into between the two would lose its text.
  if (formEntry !== entry) {
    setFormEntry(entry);
    setForm(formOf(entry));
  }

  const run = async (what: "save" | "test" | "remove", action: () => Promise<string>) => {
    setBusy(what);
    setLine(undefined);
    // A refused save changed nothing stored: the list is not read again, so the form keeps what
    // was typed (a fresh entry would reset it) and the user corrects the field the message names.
    let refresh = true;
    try {
      setLine({ text: await action(), tone: "ok" });
    } catch (reason) {
      setLine({ text: messageOf(reason), tone: "error" });
      refresh = what !== "save";
    } finally {
      setBusy("");
      if (refresh) onChanged();
    }
  };
  const submit = (event: FormEvent) => {
    event.preventDefault();
    void run("save", async () => {
      await saveProvider(entry, form);
      return "Saved.";
    });
  };
  const test = () =>
    void run("test", async () => {
      const outcome = await testProvider(entry.provider);
      if (!outcome.ok) throw new Error(outcome.message);
      return outcome.message;
    });
  const remove = () =>
    void run("remove", async () => {
      await removeProvider(entry.provider);
      return "Removed.";
    });

  const configured = entry.state !== "not_configured";
  return (
    <section className="panel integration-card" aria-label={entry.label}>
      <header className="integration-head">
        <h3>{entry.label}</h3>
        <span className={`integration-state state-${entry.state}`}>{STATE_LABELS[entry.state]}</span>
      </header>
      {intro ? <p className="integration-intro">{intro}</p> : null}
      {entry.state === "failing" && entry.lastError ? (
        <p className="integration-error" role="status">
          {entry.lastError}
          {entry.stateAt ? ` · ${formatDateTime(entry.stateAt)}` : ""}
        </p>
      ) : null}
      {entry.state === "connected" && entry.stateAt ? (
        <p className="integration-note">Last used successfully {formatDateTime(entry.stateAt)}</p>
      ) : null}
      <form onSubmit={submit} className="integration-form">
        {entry.fields.map((field) => {
          const value = form[field.name] ?? "";
          const set = (next: string) => setForm((f) => ({ ...f, [field.name]: next }));
          if (field.kind === "choice") {
            return (
              <Field key={field.name} label={field.label}>
                <Select
                  value={value}
                  ariaLabel={field.label}
                  options={(field.choices ?? []).map((c) => ({ value: c, label: c }))}
                  onChange={set}
                />
              </Field>
            );
          }
          const stored = field.secret && entry.secrets[field.name];
          return (
            <TextField
              key={field.name}
              label={field.label}
              type={field.secret ? "password" : field.kind === "integer" ? "number" : field.kind === "email" ? "email" : "text"}
              autoComplete={field.secret ? "new-password" : "off"}
              value={value}
              placeholder={stored ? "Stored · leave empty to keep" : field.default ?? ""}
              required={field.required && !stored && !field.default}
              onChange={(e) => set(e.target.value)}
            />
          );
        })}
        <div className="integration-actions">
          <Button type="submit" variant="primary" busy={busy === "save"} disabled={busy !== ""}>
            Save
          </Button>
          <Button onClick={test} busy={busy === "test"} disabled={busy !== "" || !configured}>
            Test
          </Button>
          <Button variant="danger" onClick={remove} busy={busy === "remove"} disabled={busy !== "" || !configured}>
            Remove
          </Button>
        </div>
        {line ? (
          <p className={line.tone === "ok" ? "integration-note" : "integration-error"} role="status">
            {line.text}
          </p>
        ) : null}
      </form>
    </section>
  );
}
