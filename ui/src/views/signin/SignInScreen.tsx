import { useEffect, useState, type FormEvent } from "react";
import { Icon, Logo } from "../../frame/icons";
import { Button, TextField } from "../../kit";
import { TOKEN_KEY, writeText } from "../../data/storage";
import { ApiError, apiRequest } from "../../service/api";
import { errorMessage } from "./messages";
import { APP_BUILD, APP_VERSION } from "../../frame/version";
import "./signin.css";

interface Props {
  onLogin: (mustChangePassword: boolean) => void;
  logoutMessage: string;
}

interface LoginAnswer {
  token: string;
  user?: { mustChangePassword?: boolean };
}

const CAPABILITIES = [
  { icon: "globe", title: "Unlimited Crawl", line: "Run full site crawls without a per-run cap, then monitor changes automatically." },
  { icon: "sparkles", title: "AI Recommendations", line: "Actionable insights powered by advanced AI." },
  { icon: "column-chart", title: "Reports & Exports", line: "Beautiful reports and easy data exports." },
  { icon: "shield", title: "Secure & Private", line: "Your data is encrypted and never shared." },
] as const;

// The service's rule for a chosen password, stated as the forced password change states it.
const PASSWORD_HINT = "Minimum 12 characters, upper/lower case and a number.";

export function SignInScreen({ onLogin, logoutMessage }: Props) {
  // "create" only while the service says it holds no account yet (a fresh installation).
  const [mode, setMode] = useState<"login" | "forgot" | "create">("login");
  const [name, setName] = useState("");
  const [email, setEmail] = useState("");
  const [password, setPassword] = useState("");
  const [error, setError] = useState("");
  const [info, setInfo] = useState("");
  const [busy, setBusy] = useState(false);

  useEffect(() => {
    let current = true;
    // An older service without the route, or none at all, leaves the sign-in form as it is.
    apiRequest<{ accountExists?: boolean }>("/auth/first-account", { silent: true })
      .then((answer) => {
        if (current && answer.accountExists === false) setMode("create");
      })
      .catch(() => undefined);
    return () => {
      current = false;
    };
  }, []);

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (busy) return;
    setError("");
    setInfo("");
    setBusy(true);
    try {
      if (mode === "forgot") {
        await apiRequest("/auth/password/request", { method: "POST", body: JSON.stringify({ email }) });
        setInfo("If the account exists, a password reset email has been sent.");
        setMode("login");
      } else if (mode === "create") {
        const answer = await apiRequest<LoginAnswer>("/auth/first-account", {
          method: "POST",
          body: JSON.stringify({ name, email, password }),
        });
        writeText(TOKEN_KEY, answer.token);
        onLogin(false);
      } else {
        const answer = await apiRequest<LoginAnswer>("/auth/login", {
          method: "POST",
          body: JSON.stringify({ email, password }),
        });
        writeText(TOKEN_KEY, answer.token);
        onLogin(answer.user?.mustChangePassword === true);
      }
    } catch (reason) {
      setError(errorMessage(reason, mode === "create" ? "Could not create the account" : "Login failed"));
      // Someone created the account meanwhile: what is left is signing in with it.
      if (mode === "create" && reason instanceof ApiError && reason.status === 409) setMode("login");
    } finally {
      setBusy(false);
    }
  };

  const forgot = mode === "forgot";
  const create = mode === "create";
  const heading = create ? "Create your account." : forgot ? "Reset your password." : "Welcome back.";
  const line = create
    ? "This installation has no account yet. Create the one you will sign in with."
    : forgot
      ? "We will email a time-limited reset link."
      : "Sign in to manage crawls, reports and AI recommendations.";
  const submitText = busy
    ? forgot
      ? "Sending reset link…"
      : create
        ? "Creating account…"
        : "Signing in…"
    : forgot
      ? "Send reset link"
      : create
        ? "Create account"
        : "Sign in";
  return (
    <div className="auth-screen">
      <div className="auth-layout">
        <div className="auth-card">
          <div className="brand">
            <Logo size={40} />
            <div>
              <div className="brand-name">Larkspan</div>
              <div className="brand-caption">SEO intelligence</div>
            </div>
          </div>
          <p className="auth-eyebrow">SECURE WORKSPACE</p>
          <h1>{heading}</h1>
          <p className="auth-line">{line}</p>
          {mode === "login" && logoutMessage ? (
            <div className="auth-signed-out" role="alert">
              <Icon name="shield" />
              <div>
                <strong>You were signed out</strong>
                <p>{logoutMessage}</p>
              </div>
            </div>
          ) : null}
          <form onSubmit={(event) => void submit(event)}>
            {create ? (
              <TextField label="Name" type="text" required autoFocus autoComplete="name" value={name} onChange={(e) => setName(e.target.value)} />
            ) : null}
            <TextField label="Email address" type="email" required autoFocus={!create} value={email} onChange={(e) => setEmail(e.target.value)} />
            {create ? (
              <TextField
                label="Password"
                type="password"
                required
                minLength={12}
                autoComplete="new-password"
                value={password}
                onChange={(e) => setPassword(e.target.value)}
              />
            ) : null}
            {mode === "login" ? (
              <TextField
                label="Password"
                labelAddon={
                  <button type="button" className="text-button" disabled={busy} onClick={() => setMode("forgot")}>
                    Forgot password?
                  </button>
                }
                id="sign-in-password"
                type="password"
                required
                autoComplete="current-password"
                value={password}
                onChange={(e) => setPassword(e.target.value)}
              />
            ) : null}
            {error ? <p className="form-error">{error}</p> : null}
            {info ? <p className="form-info">{info}</p> : null}
            <Button type="submit" variant="primary" className="auth-submit" busy={busy} icon={<Icon name="key" />}>
              {submitText}
            </Button>
            {create ? <p className="auth-hint">{PASSWORD_HINT}</p> : null}
            {forgot ? (
              <Button className="auth-back" disabled={busy} onClick={() => setMode("login")}>
                Back to sign in
              </Button>
            ) : null}
          </form>
        </div>
        <ul className="auth-capabilities" aria-label="Larkspan capabilities">
          {CAPABILITIES.map((c) => (
            <li key={c.title}>
              <Icon name={c.icon} size={22} />
              <div>
                <strong>{c.title}</strong>
                <p>{c.line}</p>
              </div>
            </li>
          ))}
        </ul>
      </div>
      <p className="auth-footer">
        Larkspan {APP_VERSION} · build {APP_BUILD}
      </p>
    </div>
  );
}
