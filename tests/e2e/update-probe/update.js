// Runs in the real window in place of the interface and does what the update control does:
// the check, the download and install with its progress messages, the restart. What it saw is
// stored through a real command before the restart, for the test to read from the database.
const bridge = window.__LARKSPAN_BRIDGE__;
const results = { events: [] };

async function main() {
  try {
    const update = await bridge.invoke("plugin:updater|check", { timeout: 10000 });
    results.update = update;
    if (update) {
      const channel = bridge.transformCallback((message) => results.events.push(message.payload));
      try {
        await bridge.invoke("plugin:updater|download_and_install", { onEvent: channel, rid: update.rid });
        results.installed = true;
      } catch (reason) {
        results.installFailure = String(reason);
      }
    }
  } catch (reason) {
    results.checkFailure = String(reason);
  }
  results.done = true;
  await bridge.invoke("save_selected_project", { projectId: JSON.stringify(results) });
  if (results.installed) await bridge.invoke("plugin:process|restart", {});
}

main();
