// The editor of the project's saved crawl segments.
import { Trash2 } from "lucide-react";
import { useState } from "react";
import { messageOf } from "../../core/commands";
import { Button, IconButton, Select, TextInput } from "../../kit";
import { segmentDescription } from "./results";
import type { CrawlSegments } from "./useCrawlSegments";

const FIELDS = [
  { value: "url", label: "URL" },
  { value: "title", label: "Page title" },
  { value: "contentType", label: "Content type" },
  { value: "indexability", label: "Indexability" },
  { value: "status", label: "Status code" },
];
const OPERATORS = [
  { value: "contains", label: "Contains" },
  { value: "equals", label: "Equals" },
  { value: "startsWith", label: "Starts with" },
  { value: "regex", label: "Regular expression" },
  { value: "range", label: "Numeric range" },
];

interface Props {
  projectId: string;
  store: CrawlSegments;
  setError: (message: string) => void;
}

export function SegmentManager({ projectId, store, setError }: Props) {
  const [name, setName] = useState("");
  const [field, setField] = useState("url");
  const [operator, setOperator] = useState("contains");
  const [value, setValue] = useState("");

  const save = async () => {
    try {
      await store.save(name, field, operator, value);
      setName("");
      setValue("");
      setError("");
    } catch (reason) {
      setError(messageOf(reason));
    }
  };

  const remove = async (id: number) => {
    try {
      await store.remove(id);
    } catch (reason) {
      setError(messageOf(reason));
    }
  };

  return (
    <section className="crawl-segment-manager">
      <header>
        <h3>Saved crawl segments</h3>
        <p>Reusable project filters are applied to live and stored crawl evidence.</p>
        <span className="segment-count">{store.segments.length}</span>
      </header>
      <div className="segment-form">
        <TextInput aria-label="Segment name" placeholder="Segment name" maxLength={80} value={name} onChange={(e) => setName(e.target.value)} />
        <Select ariaLabel="Segment field" value={field} options={FIELDS} onChange={setField} />
        <Select ariaLabel="Segment operator" value={operator} options={OPERATORS} onChange={setOperator} />
        <TextInput
          aria-label="Segment value"
          placeholder={operator === "range" ? "200-299" : "Value"}
          value={value}
          onChange={(e) => setValue(e.target.value)}
        />
        <Button disabled={projectId === "" || name.trim() === "" || value.trim() === ""} onClick={() => void save()}>
          Save segment
        </Button>
      </div>
      <ul>
        {store.segments.map((segment) => (
          <li key={segment.id}>
            <strong>{segment.name}</strong>
            <span>{segmentDescription(segment)}</span>
            <IconButton label={`Delete ${segment.name}`} icon={<Trash2 size={14} />} onClick={() => void remove(segment.id)} />
          </li>
        ))}
      </ul>
    </section>
  );
}
