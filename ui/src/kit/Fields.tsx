import { Check } from "lucide-react";
import { useId, useState, type ComponentPropsWithRef, type ReactNode } from "react";
import { classNames } from "./Button";
import "./controls.css";

// What every labelled field shares: the label above the control, a note and an error below it,
// both read out with the control (aria-describedby); an error marks the control invalid.
export interface FieldFrame {
  label: ReactNode;
  note?: ReactNode;
  error?: ReactNode;
  // Shown at the end of the label line (a "Forgot password?" link, a count).
  labelAddon?: ReactNode;
  className?: string;
}

interface FrameIds {
  id: string;
  describedBy: string | undefined;
  invalid: boolean;
}

function FieldShell({ label, note, error, labelAddon, className, ids, disabled, children }: FieldFrame & { ids: FrameIds; disabled?: boolean; children: ReactNode }) {
  return (
    <div className={classNames("field", ids.invalid && "is-invalid", disabled && "is-disabled", className)}>
      {labelAddon ? (
        <span className="field-row">
          <label htmlFor={ids.id}>{label}</label>
          {labelAddon}
        </span>
      ) : (
        <label htmlFor={ids.id}>{label}</label>
      )}
      {children}
      {note ? (
        <small id={`${ids.id}-note`} className="field-note">
          {note}
        </small>
      ) : null}
      {error ? (
        <span id={`${ids.id}-error`} className="field-error">
          {error}
        </span>
      ) : null}
    </div>
  );
}

function useFrameIds(given: string | undefined, frame: FieldFrame, invalid: boolean | undefined, describedBy: string | undefined): FrameIds {
  const own = useId();
  const id = given ?? own;
  const ids = [describedBy, frame.note ? `${id}-note` : undefined, frame.error ? `${id}-error` : undefined].filter(Boolean);
  return { id, describedBy: ids.length > 0 ? ids.join(" ") : undefined, invalid: Boolean(frame.error) || invalid === true };
}

export interface TextInputProps extends ComponentPropsWithRef<"input"> {
  invalid?: boolean;
}

// The bare text input, for a control named by aria-label (the start URL, a search field).
export function TextInput({ invalid, className, ...rest }: TextInputProps) {
  return <input className={classNames("input", className)} aria-invalid={invalid || undefined} {...rest} />;
}

export interface TextAreaProps extends ComponentPropsWithRef<"textarea"> {
  invalid?: boolean;
}

export function TextArea({ invalid, className, ...rest }: TextAreaProps) {
  return <textarea className={classNames("input", "textarea", className)} aria-invalid={invalid || undefined} {...rest} />;
}

type Framed<P> = Omit<P, "className"> & FieldFrame & { inputClassName?: string };

function splitFrame<P extends { id?: string; invalid?: boolean; "aria-describedby"?: string }>(props: Framed<P>) {
  const { label, note, error, labelAddon, className, inputClassName, ...control } = props;
  return { frame: { label, note, error, labelAddon, className }, inputClassName, control };
}

export function TextField(props: Framed<TextInputProps>) {
  const { frame, inputClassName, control } = splitFrame(props);
  const ids = useFrameIds(control.id, frame, control.invalid, control["aria-describedby"]);
  return (
    <FieldShell {...frame} ids={ids} disabled={control.disabled}>
      <TextInput {...control} id={ids.id} className={inputClassName} invalid={ids.invalid} aria-describedby={ids.describedBy} />
    </FieldShell>
  );
}

export function TextAreaField(props: Framed<TextAreaProps>) {
  const { frame, inputClassName, control } = splitFrame(props);
  const ids = useFrameIds(control.id, frame, control.invalid, control["aria-describedby"]);
  return (
    <FieldShell {...frame} ids={ids} disabled={control.disabled}>
      <TextArea {...control} id={ids.id} className={inputClassName} invalid={ids.invalid} aria-describedby={ids.describedBy} />
    </FieldShell>
  );
}

// A label, note and error around a control the kit does not draw (a Select): the control names
// itself (its aria-label), so the label here is what a person reads.
export function Field({ label, note, error, labelAddon, className, children }: FieldFrame & { children: ReactNode }) {
  return (
    <div className={classNames("field", error ? "is-invalid" : undefined, className)}>
      <span className="field-row">
        <span className="field-label">{label}</span>
        {labelAddon}
      </span>
      {children}
      {note ? <small className="field-note">{note}</small> : null}
      {error ? <span className="field-error">{error}</span> : null}
    </div>
  );
}

// A number kept within [min, max]; a value that is not a number keeps the last one.
export function clampNumber(value: number, min?: number, max?: number): number {
  let n = value;
  if (min !== undefined && n < min) n = min;
  if (max !== undefined && n > max) n = max;
  return n;
}

export interface NumberFieldProps extends Omit<Framed<TextInputProps>, "value" | "onChange" | "type" | "min" | "max"> {
  value: number;
  onChange: (value: number) => void;
  min?: number;
  max?: number;
}

// The field reports only numbers within its bounds, as they are typed; while it has the focus it
// keeps the typed text (an empty field, "1" on the way to "1000"), and leaving it shows the value
// it reported.
export function NumberField({ value, onChange, min, max, onBlur, ...rest }: NumberFieldProps) {
  const [draft, setDraft] = useState<string | null>(null);
  return (
    <TextField
      {...rest}
      type="number"
      inputMode="numeric"
      min={min}
      max={max}
      value={draft ?? String(value)}
      onChange={(event) => {
        const text = event.target.value;
        setDraft(text);
        const n = text.trim() === "" ? Number.NaN : Number(text);
        if (Number.isFinite(n)) onChange(clampNumber(n, min, max));
      }}
      onBlur={(event) => {
        setDraft(null);
        onBlur?.(event);
      }}
    />
  );
}

export interface CheckboxProps extends Omit<ComponentPropsWithRef<"input">, "type" | "onChange" | "checked"> {
  label: ReactNode;
  checked: boolean;
  onChange: (checked: boolean) => void;
  invalid?: boolean;
}

export function Checkbox({ label, checked, onChange, invalid, className, disabled, ...rest }: CheckboxProps) {
  return (
    <label className={classNames("check", disabled && "is-disabled", className)}>
      <span className="check-control">
        <input
          type="checkbox"
          className="check-input"
          checked={checked}
          disabled={disabled}
          aria-invalid={invalid || undefined}
          onChange={(event) => onChange(event.target.checked)}
          {...rest}
        />
        <Check size={12} strokeWidth={3} className="check-mark" aria-hidden="true" />
      </span>
      <span className="check-label">{label}</span>
    </label>
  );
}

export interface SwitchProps extends Omit<CheckboxProps, "invalid"> {
  // A word after the switch saying its state ("Yes", "No"), when the view shows one.
  stateText?: ReactNode;
}

export function Switch({ label, checked, onChange, stateText, className, disabled, ...rest }: SwitchProps) {
  return (
    <label className={classNames("switch", disabled && "is-disabled", className)}>
      <span className="switch-control">
        <input
          type="checkbox"
          role="switch"
          className="switch-input"
          checked={checked}
          disabled={disabled}
          onChange={(event) => onChange(event.target.checked)}
          {...rest}
        />
        <span className="switch-thumb" aria-hidden="true" />
      </span>
      <span className="switch-label">{label}</span>
      {stateText !== undefined ? <span className="switch-state">{stateText}</span> : null}
    </label>
  );
}

export interface RadioOption {
  value: string;
  label: ReactNode;
  description?: ReactNode;
  disabled?: boolean;
}

export interface RadioGroupProps {
  label: ReactNode;
  value: string;
  options: RadioOption[];
  onChange: (value: string) => void;
  name?: string;
  disabled?: boolean;
  // Side by side (a short choice such as "Mobile" / "Desktop") instead of one per line.
  inline?: boolean;
  className?: string;
}

export function RadioGroup({ label, value, options, onChange, name, disabled = false, inline = false, className }: RadioGroupProps) {
  const own = useId();
  const group = name ?? own;
  return (
    <fieldset className={classNames("radio-group", inline && "is-inline", className)} role="radiogroup" aria-labelledby={`${own}-legend`} disabled={disabled}>
      <legend id={`${own}-legend`} className="field-label">
        {label}
      </legend>
      <div className="radio-options">
        {options.map((option) => (
          <label key={option.value} className={classNames("radio", (disabled || option.disabled) && "is-disabled")}>
            <span className="radio-control">
              <input
                type="radio"
                className="radio-input"
                name={group}
                value={option.value}
                checked={option.value === value}
                disabled={option.disabled}
                onChange={() => onChange(option.value)}
              />
              <span className="radio-dot" aria-hidden="true" />
            </span>
            <span className="radio-text">
              <span>{option.label}</span>
              {option.description ? <small>{option.description}</small> : null}
            </span>
          </label>
        ))}
      </div>
    </fieldset>
  );
}
