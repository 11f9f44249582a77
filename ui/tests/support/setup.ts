// Component tests wait for the interface's asynchronous answers with findBy and waitFor. The
// library's default one-second bound fails them on a loaded or two-core machine while nothing is
// wrong; a real hang still fails, at the bound below or at the test's own timeout.
import { configure } from "@testing-library/react";

configure({ asyncUtilTimeout: 30_000 });
