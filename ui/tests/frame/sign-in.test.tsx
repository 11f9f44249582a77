import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { SignInScreen } from "../../src/views/signin/SignInScreen";
import { ForcedPasswordChange } from "../../src/views/signin/ForcedPasswordChange";
import { fakeService } from "../fakeService";

beforeEach(() => localStorage.clear());
afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

function fill(label: string, value: string) {
  fireEvent.change(screen.getByLabelText(label), { target: { value } });
}

describe("sign-in screen", () => {
  it("stores the token and reports the temporary password; a second press while waiting does nothing", async () => {
    let release: () => void = () => undefined;
    const service = fakeService({
      "POST /auth/login": () =>
        new Promise((resolve) => {
          release = () => resolve({ status: 200, body: { token: "t-1", user: { mustChangePassword: true } } });
        }),
    });
    const onLogin = vi.fn();
    render(<SignInScreen onLogin={onLogin} logoutMessage="" />);
    fill("Email address", "a@b.example");
    fill("Password", "secret");
    fireEvent.click(screen.getByRole("button", { name: "Sign in" }));
    await screen.findByText("Signing in…");
    fireEvent.submit(screen.getByRole("button", { name: "Signing in…" }));
    release();
    await waitFor(() => expect(onLogin).toHaveBeenCalledWith(true));
    expect(service.sent).toEqual([{ method: "POST", path: "/auth/login", body: { email: "a@b.example", password: "secret" } }]);
    expect(localStorage.getItem("quillfen-token")).toBe("t-1");
  });

  it.each([
    ["the service's message", { status: 401, body: { error: "Invalid email or password" } }, "Invalid email or password"],
    ["HTTP and the status without a body", { status: 502 }, "HTTP 502"],
  ])("shows %s for a refused sign-in and keeps storage", async (_, answer, line) => {
    localStorage.setItem("quillfen-active-view", "Reports");
    fakeService({ "POST /auth/login": () => answer });
    const expired = vi.fn();
    window.addEventListener("velmora:auth-expired", expired);
    render(<SignInScreen onLogin={() => undefined} logoutMessage="" />);
    fill("Email address", "a@b.example");
    fill("Password", "wrong");
    fireEvent.click(screen.getByRole("button", { name: "Sign in" }));
    expect(await screen.findByText(line)).toBeTruthy();
    expect(expired).not.toHaveBeenCalled();
    expect(localStorage.getItem("quillfen-token")).toBeNull();
    window.removeEventListener("velmora:auth-expired", expired);
  });

  it("shows the unavailable line when the service cannot be reached", async () => {
    vi.stubGlobal("fetch", vi.fn(() => Promise.reject(new TypeError("Failed to fetch"))));
    render(<SignInScreen onLogin={() => undefined} logoutMessage="" />);
    fill("Email address", "a@b.example");
    fill("Password", "x");
    fireEvent.click(screen.getByRole("button", { name: "Sign in" }));
    expect(await screen.findByText(/^Larkspan API is unavailable at .+\. Check the service connection and try again\.$/)).toBeTruthy();
  });

  it("requests a reset, returns to sign-in with the information line, and hides the signed-out block meanwhile", async () => {
    const service = fakeService({ "POST /auth/password/request": () => ({ status: 200, body: { ok: true } }) });
    render(<SignInScreen onLogin={() => undefined} logoutMessage="Your session has expired or access was revoked. Please sign in again." />);
    expect(screen.getByRole("alert").textContent).toContain("You were signed out");
    fireEvent.click(screen.getByRole("button", { name: "Forgot password?" }));
    expect(screen.getByRole("heading").textContent).toBe("Reset your password.");
    expect(screen.queryByRole("alert")).toBeNull();
    fill("Email address", "who@b.example");
    fireEvent.click(screen.getByRole("button", { name: "Send reset link" }));
    expect(await screen.findByText("If the account exists, a password reset email has been sent.")).toBeTruthy();
    expect(screen.getByRole("heading").textContent).toBe("Welcome back.");
    expect(document.querySelector(".form-error")).toBeNull();
    expect(service.sent).toEqual([{ method: "POST", path: "/auth/password/request", body: { email: "who@b.example" } }]);
  });
});

describe("forced password change", () => {
  it("refuses a mismatch without a request, then sends the change", async () => {
    const service = fakeService({ "PUT /auth/password": () => ({ status: 204 }) });
    const onChanged = vi.fn();
    render(<ForcedPasswordChange onChanged={onChanged} />);
    expect(screen.getByRole("heading").textContent).toBe("Change the temporary password.");
    fill("Current password", "Temporary-1");
    fill("New password", "Longer-Password-1");
    fill("Confirm new password", "Longer-Password-2");
    fireEvent.click(screen.getByRole("button", { name: "Secure account" }));
    expect(await screen.findByText("Passwords do not match")).toBeTruthy();
    expect(service.sent).toHaveLength(0);
    fill("Confirm new password", "Longer-Password-1");
    fireEvent.click(screen.getByRole("button", { name: "Secure account" }));
    await waitFor(() => expect(onChanged).toHaveBeenCalledTimes(1));
    expect(service.sent[0]?.body).toEqual({ currentPassword: "Temporary-1", newPassword: "Longer-Password-1" });
  });

  it("shows the service's rule when it refuses the new password", async () => {
    fakeService({ "PUT /auth/password": () => ({ status: 400, body: { error: "Password must contain a number" } }) });
    const onChanged = vi.fn();
    render(<ForcedPasswordChange onChanged={onChanged} />);
    fill("Current password", "a");
    fill("New password", "b");
    fill("Confirm new password", "b");
    fireEvent.click(screen.getByRole("button", { name: "Secure account" }));
    expect(await screen.findByText("Password must contain a number")).toBeTruthy();
    expect(onChanged).not.toHaveBeenCalled();
  });
});
