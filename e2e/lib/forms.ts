// Sending a form of the pages as a user does, on a machine where the page may render again at any
// moment: between finding a field and typing, or between the typing and the click, which empties
// the form. It is sent only in a step that finds every field live and still holding what was typed.
import { expect } from "vitest";
import { eventually } from "./app";

// `onPage` runs a body with `byLabel`, `byText` and `type` in scope.
type OnPage = <T>(body: string, ...args: unknown[]) => Promise<T>;

export async function sendForm(onPage: OnPage, fields: [label: string, value: string][], button: string): Promise<void> {
  const sent = () =>
    onPage<boolean>(
      `const [fields, button] = arguments;
       const els = fields.map(([label]) => byLabel(label));
       if (els.some((el) => !el || !Object.keys(el).some((k) => k.startsWith("__reactProps")))) return false;
       fields.forEach(([, value], i) => { if (els[i].value !== value) type(els[i], value); });
       if (fields.some(([, value], i) => els[i].value !== value)) return false;
       const el = byText("button", button);
       if (!el || el.disabled) return false;
       el.click();
       return true;`,
      fields,
      button,
    );
  expect(await eventually(sent, Boolean, 20_000), `the form with "${button}" was never sent whole`).toBe(true);
}
