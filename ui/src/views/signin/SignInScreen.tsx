import { useState, type FormEvent } from "react";
import { Icon, Logo, Spinner } from "../../frame/icons";
import { TOKEN_KEY, writeText } from "../../data/storage";
import { apiRequest } from "../../service/api";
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

export function SignInScreen({ onLogin, logoutMessage }: Props) {
  const [mode, setMode] = useState<"login" | "forgot">("login");
  const [email, setEmail] = useState("");
  const [password, setPassword] = useState("");
  const [error, setError] = useState("");
  const [info, setInfo] = useState("");
  const [busy, setBusy] = useState(false);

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
      } else {
        const answer = await apiRequest<LoginAnswer>("/auth/login", {
          method: "POST",
          body: JSON.stringify({ email, password }),
        });
        writeText(TOKEN_KEY, answer.token);
        onLogin(answer.user?.mustChangePassword === true);
      }
    } catch (reason) {
      setError(errorMessage(reason, "Login failed"));
    } finally {
      setBusy(false);
    }
  };

  const forgot = mode === "forgot";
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
          <h1>{forgot ? "Reset your password." : "Welcome back."}</h1>
          <p className="auth-line">
            {forgot ? "We will email a time-limited reset link." : "Sign in to manage crawls, reports and AI recommendations."}
          </p>
          {!forgot && logoutMessage ? (
            <div className="auth-signed-out" role="alert">
              <Icon name="shield" />
              <div>
                <strong>You were signed out</strong>
                <p>{logoutMessage}</p>
              </div>
            </div>
          ) : null}
          <form onSubmit={(event) => void submit(event)}>
            <label className="field">
              <span>Email address</span>
              <input type="email" required autoFocus value={email} onChange={(e) => setEmail(e.target.value)} />
            </label>
            {!forgot ? (
              <div className="field">
                <span className="field-row">
                  <label htmlFor="sign-in-password">Password</label>
                  <button type="button" className="text-button" disabled={busy} onClick={() => setMode("forgot")}>
                    Forgot password?
                  </button>
                </span>
                <input
                  id="sign-in-password"
                  type="password"
                  required
                  autoComplete="current-password"
                  value={password}
                  onChange={(e) => setPassword(e.target.value)}
                />
              </div>
            ) : null}
            {error ? <p className="form-error">{error}</p> : null}
            {info ? <p className="form-info">{info}</p> : null}
            <button type="submit" className="button-primary auth-submit">
              {busy ? <Spinner /> : <Icon name="key" />}
              {busy ? (forgot ? "Sending reset link…" : "Signing in…") : forgot ? "Send reset link" : "Sign in"}
            </button>
            {forgot ? (
              <button type="button" className="button-secondary auth-back" disabled={busy} onClick={() => setMode("login")}>
                Back to sign in
              </button>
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
