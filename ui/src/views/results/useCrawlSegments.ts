// The project's saved crawl segments, shared by the segment editor and the results table.
import { useCallback, useEffect, useState } from "react";
import { invoke } from "../../core/commands";
import { messageOf } from "../../core/commands";
import { toSavedSegment, type SavedSegment } from "./results";

export interface CrawlSegments {
  segments: SavedSegment[];
  reload: () => Promise<void>;
  save: (name: string, field: string, operator: string, value: string) => Promise<void>;
  remove: (id: number) => Promise<void>;
}

export function useCrawlSegments(projectId: string, setError: (message: string) => void): CrawlSegments {
  const [segments, setSegments] = useState<SavedSegment[]>([]);

  const reload = useCallback(async () => {
    if (projectId === "") {
      setSegments([]);
      return;
    }
    const list = await invoke("list_crawl_segments", { projectId });
    setSegments((Array.isArray(list) ? list : []).map(toSavedSegment));
  }, [projectId]);

  useEffect(() => {
    let current = true;
    reload().catch((reason: unknown) => current && setError(messageOf(reason)));
    return () => {
      current = false;
    };
  }, [reload, setError]);

  const save = useCallback(
    async (name: string, field: string, operator: string, value: string) => {
      await invoke("save_crawl_segment", { projectId, name, field, operator, value });
      await reload();
    },
    [projectId, reload],
  );

  const remove = useCallback(
    async (id: number) => {
      await invoke("delete_crawl_segment", { projectId, segmentId: id });
      await reload();
    },
    [projectId, reload],
  );

  return { segments, reload, save, remove };
}
