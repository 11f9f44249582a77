// A strip of small bars for a run of pass/fail values: raised and coloured for 1, low for 0.
export interface MiniBarsProps {
  values: readonly number[];
  label?: string;
  // How many of the newest values are drawn.
  limit?: number;
}

export function miniBarValues(values: readonly number[], limit = 12): number[] {
  const list = values.length === 0 ? Array.from({ length: 10 }, () => 0) : [...values];
  return list.slice(-limit);
}

export function MiniBars({ values, label, limit = 12 }: MiniBarsProps) {
  const shown = miniBarValues(values, limit);
  return (
    <div className="mini-bars" role={label ? "img" : undefined} aria-label={label} aria-hidden={label ? undefined : true}>
      {shown.map((v, i) => (
        <span key={i} className={v === 1 ? "on" : undefined} />
      ))}
    </div>
  );
}
