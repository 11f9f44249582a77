// One PAC evaluation in a thread of its own, so that a script that spins cannot stall the
// service's requests; the service ends the thread when it runs past its time.
import { parentPort, workerData } from 'node:worker_threads';
import { resolvePac } from './pac.mjs';

resolvePac(workerData).then(
  (answer) => parentPort.postMessage({ answer }),
  (error) => parentPort.postMessage({ status: error?.status ?? 500, message: String(error?.message ?? error) }),
);
