import { useCallback, useEffect, useRef, useState } from "react";
import { CloudDownload } from "lucide-react";
import { closeUpdate, downloadAndInstall, type AppUpdate } from "../core/updater";
import { restartApp } from "../core/commands";
import { buttonOf, nextProgress, sharedUpdateCheck, type Progress, type UpdateState } from "./updates";

const UNAVAILABLE_MS = 4_000;

// The top bar's update control: one check per mount of the shell, later ones on a click; a
// click on a found update downloads, installs and restarts. A failure says only "Unavailable"
// for a moment: the shell's log has the reason.
export function UpdateControl() {
  const [state, setState] = useState<UpdateState>("checking");
  const [percent, setPercent] = useState(0);
  const update = useRef<AppUpdate | null>(null);
  const [version, setVersion] = useState("");
  const mounted = useRef(true);
  const idleTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);

  const keep = (found: AppUpdate | null) => {
    update.current = found;
    setVersion(found?.version ?? "");
  };

  const fail = useCallback((reason: unknown) => {
    console.warn("Update check unavailable", reason);
    if (!mounted.current) return;
    if (update.current) closeUpdate(update.current);
    keep(null);
    setState("unavailable");
    clearTimeout(idleTimer.current);
    idleTimer.current = setTimeout(() => {
      if (mounted.current) setState("idle");
    }, UNAVAILABLE_MS);
  }, []);

  useEffect(() => {
    mounted.current = true;
    sharedUpdateCheck().then((found) => {
      if (!mounted.current) return;
      keep(found);
      setState(found ? "available" : "current");
    }, fail);
    return () => {
      mounted.current = false;
      clearTimeout(idleTimer.current);
    };
  }, [fail]);

  const click = async () => {
    const known = update.current;
    if (!known) {
      setState("checking");
      try {
        const found = await sharedUpdateCheck();
        if (!mounted.current) return;
        keep(found);
        setState(found ? "available" : "current");
      } catch (reason) {
        fail(reason);
      }
      return;
    }
    setState("downloading");
    setPercent(0);
    let progress: Progress = { total: 0, downloaded: 0, percent: 0 };
    try {
      await downloadAndInstall(known, (event) => {
        progress = nextProgress(progress, event);
        if (mounted.current) setPercent(progress.percent);
      });
      if (!mounted.current) return;
      setState("restarting");
      await restartApp();
    } catch (reason) {
      fail(reason);
    }
  };

  const button = buttonOf(state, version, percent);
  return (
    <button
      type="button"
      className={`update-control ${state}`}
      title={button.tooltip}
      disabled={!button.enabled}
      onClick={() => void click()}
    >
      <CloudDownload size={16} strokeWidth={1.8} aria-hidden="true" />
      <span>{button.text}</span>
    </button>
  );
}
