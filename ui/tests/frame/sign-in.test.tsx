import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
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
    expect(service.calls("POST /auth/login")).toEqual([{ method: "POST", path: "/auth/login", body: { email: "a@b.example", password: "secret" } }]);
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
    expect(service.sent.filter((r) => r.method === "POST")).toEqual([
      { method: "POST", path: "/auth/password/request", body: { email: "who@b.example" } },
    ]);
  });
});

describe("first account", () => {
  it.each([
    ["an account exists", { status: 200, body: { accountExists: true } }],
    ["the service has no such route", { status: 404, body: { error: "Not found" } }],
  ])("keeps the sign-in form when %s", async (_, answer) => {
    const service = fakeService({ "GET /auth/first-account": () => answer });
    render(<SignInScreen onLogin={() => undefined} logoutMessage="" />);
    await waitFor(() => expect(service.calls("GET /auth/first-account")).toHaveLength(1));
    // The answer's promise chain settles within one turn of the event loop.
    await act(() => new Promise((resolve) => setTimeout(resolve, 0)));
    expect(screen.getByRole("heading").textContent).toBe("Welcome back.");
    expect(screen.queryByLabelText("Name")).toBeNull();
  });

  it("offers the creation while no account exists, signs in with the answer and shows a refusal", async () => {
    let answer: { status: number; body: unknown } = { status: 400, body: { error: "The new password must have at least 12 characters" } };
    const service = fakeService({
      "GET /auth/first-account": () => ({ status: 200, body: { accountExists: false } }),
      "POST /auth/first-account": () => answer,
    });
    const onLogin = vi.fn();
    render(<SignInScreen onLogin={onLogin} logoutMessage="Signed out earlier" />);
    expect(await screen.findByRole("heading", { name: "Create your account." })).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Forgot password?" })).toBeNull();
    expect(screen.queryByRole("alert")).toBeNull();
    expect(screen.getByText("Minimum 12 characters, upper/lower case and a number.")).toBeTruthy();
    expect((screen.getByLabelText("Password") as HTMLInputElement).autocomplete).toBe("new-password");
    fill("Name", "Ada");
    fill("Email address", "ada@b.example");
    fill("Password", "short");
    fireEvent.click(screen.getByRole("button", { name: "Create account" }));
    expect(await screen.findByText("The new password must have at least 12 characters")).toBeTruthy();
    expect(onLogin).not.toHaveBeenCalled();

    answer = { status: 201, body: { token: "t-new", user: { mustChangePassword: false } } };
    fill("Password", "Good-Password-2026");
    fireEvent.click(screen.getByRole("button", { name: "Create account" }));
    await waitFor(() => expect(onLogin).toHaveBeenCalledWith(false));
    expect(localStorage.getItem("quillfen-token")).toBe("t-new");
    expect(service.calls("POST /auth/first-account").map((r) => r.body)).toEqual([
      { name: "Ada", email: "ada@b.example", password: "short" },
      { name: "Ada", email: "ada@b.example", password: "Good-Password-2026" },
    ]);
  });

  it("turns to the sign-in form when the service already has an account", async () => {
    fakeService({
      "GET /auth/first-account": () => ({ status: 200, body: { accountExists: false } }),
      "POST /auth/first-account": () => ({ status: 409, body: { error: "An account already exists on this installation." } }),
    });
    render(<SignInScreen onLogin={() => undefined} logoutMessage="" />);
    await screen.findByRole("heading", { name: "Create your account." });
    fill("Name", "Ada");
    fill("Email address", "ada@b.example");
    fill("Password", "Good-Password-2026");
    fireEvent.click(screen.getByRole("button", { name: "Create account" }));
    expect(await screen.findByText("An account already exists on this installation.")).toBeTruthy();
    expect(screen.getByRole("heading").textContent).toBe("Welcome back.");
    expect(localStorage.getItem("quillfen-token")).toBeNull();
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
