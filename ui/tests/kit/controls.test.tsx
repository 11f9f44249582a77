import { afterEach, describe, expect, it, vi } from "vitest";
import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { Button, Checkbox, IconButton, NumberField, RadioGroup, Switch, TextAreaField, TextField, clampNumber } from "../../src/kit";

afterEach(cleanup);

describe("buttons", () => {
  it("keeps the icon in its own box beside the label, so the button's gap separates them", () => {
    render(
      <Button variant="primary" icon={<svg data-testid="icon" />}>
        Start crawl
      </Button>,
    );
    const button = screen.getByRole("button", { name: "Start crawl" });
    expect(button.className).toBe("button button-primary");
    expect(button.getAttribute("type")).toBe("button");
    const [icon, label] = [...button.children];
    expect(icon?.className).toBe("button-icon");
    expect(icon?.getAttribute("aria-hidden")).toBe("true");
    expect(label?.className).toBe("button-label");
    expect(label?.textContent).toBe("Start crawl");
  });

  it("shows a spinner while busy and stays as disabled as the caller says", () => {
    render(
      <Button busy disabled icon={<svg data-testid="icon" />}>
        Testing proxies…
      </Button>,
    );
    const button = screen.getByRole("button", { name: "Testing proxies…" }) as HTMLButtonElement;
    expect(button.disabled).toBe(true);
    expect(button.getAttribute("aria-busy")).toBe("true");
    expect(screen.queryByTestId("icon")).toBeNull();
    expect(button.querySelector(".kit-spin")).not.toBeNull();
  });

  it("names an icon button by its label, also as its tooltip, and marks it active", () => {
    const onClick = vi.fn();
    render(<IconButton label="Advanced crawl configuration" icon={<svg />} active onClick={onClick} />);
    const button = screen.getByRole("button", { name: "Advanced crawl configuration" });
    expect(button.title).toBe("Advanced crawl configuration");
    expect(button.className).toBe("icon-button active");
    fireEvent.click(button);
    expect(onClick).toHaveBeenCalledTimes(1);
  });
});

describe("text fields", () => {
  it("labels the control and reads the note and the error with it; an error marks it invalid", () => {
    const { rerender } = render(<TextField label="Website URL" note="Only this network reaches it." value="" onChange={() => undefined} />);
    const field = screen.getByLabelText("Website URL");
    expect(field.getAttribute("aria-invalid")).toBeNull();
    expect(document.getElementById(field.getAttribute("aria-describedby") ?? "")?.textContent).toBe("Only this network reaches it.");

    rerender(<TextField label="Website URL" error="Website URL is required." value="" onChange={() => undefined} />);
    const invalid = screen.getByLabelText("Website URL");
    expect(invalid.getAttribute("aria-invalid")).toBe("true");
    expect(document.getElementById(invalid.getAttribute("aria-describedby") ?? "")?.textContent).toBe("Website URL is required.");
    expect(invalid.closest(".field")?.className).toContain("is-invalid");
  });

  it("keeps a caller's id and passes disabled through; a text area is labelled the same way", () => {
    render(
      <>
        <TextField label="Password" id="sign-in-password" disabled labelAddon={<button type="button">Forgot password?</button>} value="" onChange={() => undefined} />
        <TextAreaField label="Cookie header" invalid rows={3} value="" onChange={() => undefined} />
      </>,
    );
    const password = screen.getByLabelText("Password") as HTMLInputElement;
    expect(password.id).toBe("sign-in-password");
    expect(password.disabled).toBe(true);
    expect(screen.getByRole("button", { name: "Forgot password?" })).toBeTruthy();
    const area = screen.getByLabelText("Cookie header");
    expect(area.tagName).toBe("TEXTAREA");
    expect(area.getAttribute("aria-invalid")).toBe("true");
  });
});

describe("number field", () => {
  it.each([
    [5, 0, 50, 5],
    [-3, 0, 50, 0],
    [60, 0, 50, 50],
    [7, undefined, undefined, 7],
  ])("clamps %d into %s..%s as %d", (value, min, max, expected) => {
    expect(clampNumber(value, min, max)).toBe(expected);
  });

  function Hops({ onChange }: { onChange: (n: number) => void }) {
    const [value, setValue] = useState(5);
    return (
      <NumberField
        label="Maximum redirect hops"
        min={0}
        max={50}
        value={value}
        onChange={(n) => {
          setValue(n);
          onChange(n);
        }}
      />
    );
  }

  it("reports only numbers within its bounds and shows the kept value once left", () => {
    const onChange = vi.fn();
    render(<Hops onChange={onChange} />);
    const field = screen.getByLabelText("Maximum redirect hops") as HTMLInputElement;
    fireEvent.change(field, { target: { value: "80" } });
    expect(onChange).toHaveBeenLastCalledWith(50);
    expect(field.value).toBe("80"); // still what was typed while the field has the focus
    fireEvent.blur(field);
    expect(field.value).toBe("50");

    // An emptied field reports nothing and comes back to the last number when left.
    onChange.mockClear();
    fireEvent.change(field, { target: { value: "" } });
    expect(onChange).not.toHaveBeenCalled();
    fireEvent.blur(field);
    expect(field.value).toBe("50");
  });
});

describe("choices", () => {
  it("checkbox and switch report their state and keep label, role and disabled", () => {
    const onCheck = vi.fn();
    const onSwitch = vi.fn();
    render(
      <>
        <Checkbox label="Respect robots.txt" checked={false} onChange={onCheck} />
        <Checkbox label="Remove URL query strings" checked disabled onChange={() => undefined} />
        <Switch label="Save exports directly to a folder" stateText="No" checked={false} onChange={onSwitch} />
      </>,
    );
    fireEvent.click(screen.getByRole("checkbox", { name: "Respect robots.txt" }));
    expect(onCheck).toHaveBeenCalledWith(true);
    const disabled = screen.getByRole("checkbox", { name: "Remove URL query strings" }) as HTMLInputElement;
    expect(disabled.disabled).toBe(true);
    expect(disabled.closest("label")?.className).toBe("check is-disabled");
    fireEvent.click(screen.getByRole("switch", { name: /Save exports directly to a folder/ }));
    expect(onSwitch).toHaveBeenCalledWith(true);
  });

  it("radio group is named by its legend and chooses one value", () => {
    const onChange = vi.fn();
    render(
      <RadioGroup
        label="Device context"
        value="mobile"
        options={[
          { value: "mobile", label: "Mobile" },
          { value: "desktop", label: "Desktop" },
        ]}
        onChange={onChange}
      />,
    );
    const group = screen.getByRole("radiogroup", { name: "Device context" });
    expect(group).toBeTruthy();
    expect((screen.getByRole("radio", { name: "Mobile" }) as HTMLInputElement).checked).toBe(true);
    fireEvent.click(screen.getByRole("radio", { name: "Desktop" }));
    expect(onChange).toHaveBeenCalledWith("desktop");
  });
});
