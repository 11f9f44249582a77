import { useEffect } from "react";
import { startScheduleRunner } from "./scheduleRunner";

// Invisible: carries out the account's due crawl and Autopilot schedules while the workspace is
// shown.
export function ScheduleRunner() {
  useEffect(() => startScheduleRunner(), []);
  return null;
}
