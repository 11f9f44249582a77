import { Select } from "../kit";
import { projectInitials, type Project } from "./projects";

interface Props {
  projects: Project[];
  selectedProjectId: string;
  loading: boolean;
  onSelect: (projectId: string) => void;
}

export function ProjectSwitcher({ projects, selectedProjectId, loading, onSelect }: Props) {
  const selected = projects.find((p) => String(p.id) === selectedProjectId);
  return (
    <div className="project-switcher">
      <span className="project-mark" aria-hidden="true">
        {projectInitials(selected?.name)}
      </span>
      <div className="project-switcher-body">
        <span className="project-caption">Current project</span>
        <Select
          value={selectedProjectId}
          ariaLabel="Current project"
          placeholder={loading ? "Loading projects…" : "Select a project"}
          options={projects.map((p) => ({ value: String(p.id), label: p.name, description: p.domain }))}
          onChange={onSelect}
        />
      </div>
    </div>
  );
}
