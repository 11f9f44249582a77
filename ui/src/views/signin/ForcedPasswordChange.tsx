import { useState, type FormEvent } from "react";
import { Icon } from "../../frame/icons";
import { Button, TextField } from "../../kit";
import { apiRequest } from "../../service/api";
import { errorMessage } from "./messages";
import "./signin.css";

// Shown while the account still has its temporary password; nothing else is reachable.
export function ForcedPasswordChange({ onChanged }: { onChanged: () => void }) {
  const [currentPassword, setCurrentPassword] = useState("");
  const [newPassword, setNewPassword] = useState("");
  const [confirmation, setConfirmation] = useState("");
  const [error, setError] = useState("");
  const [busy, setBusy] = useState(false);

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (busy) return;
    if (newPassword !== confirmation) {
      setError("Passwords do not match");
      return;
    }
    setError("");
    setBusy(true);
    try {
      await apiRequest("/auth/password", { method: "PUT", body: JSON.stringify({ currentPassword, newPassword }) });
      onChanged();
    } catch (reason) {
      setError(errorMessage(reason, "Could not change the password"));
    } finally {
      setBusy(false);
    }
  };

  return (
    <div className="auth-screen">
      <div className="auth-card">
        <div className="brand">
          <Icon name="shield" size={30} />
          <div className="brand-name">Velmora</div>
        </div>
        <p className="auth-eyebrow">SECURITY REQUIRED</p>
        <h1>Change the temporary password.</h1>
        <p className="auth-line">Your temporary password cannot be used after initial setup.</p>
        <form onSubmit={(event) => void submit(event)}>
          <TextField label="Current password" type="password" required autoComplete="current-password" value={currentPassword} onChange={(e) => setCurrentPassword(e.target.value)} />
          <TextField label="New password" type="password" required autoComplete="new-password" value={newPassword} onChange={(e) => setNewPassword(e.target.value)} />
          <TextField label="Confirm new password" type="password" required autoComplete="new-password" value={confirmation} onChange={(e) => setConfirmation(e.target.value)} />
          {error ? <p className="form-error">{error}</p> : null}
          <Button type="submit" variant="primary" className="auth-submit" disabled={busy} icon={<Icon name="key" />}>
            Secure account
          </Button>
          <p className="auth-hint">Minimum 12 characters, upper/lower case and a number.</p>
        </form>
      </div>
    </div>
  );
}
