// The pages ask in dialogs of their own (role "alertdialog"): these answer them as a person does,
// pressing the dialog's own buttons and typing into its field, and keep what was asked.
import type { RunningApp } from "./app";

// `yes`: press the confirming button, else Cancel; `typed`: the text for a question that takes one
// (null cancels it). Every question from now on is answered so, until called again.
export async function answerQuestions(app: RunningApp, yes: boolean, typed: string | null = null): Promise<void> {
  await app.session.execute(
    `const [yes, typed] = arguments;
     window.__asked = [];
     window.__answerer?.disconnect();
     const press = (el) => el && el.click();
     const answer = () => {
       const dialog = document.querySelector('[role="alertdialog"]:not([data-e2e-answered])');
       if (!dialog) return;
       dialog.setAttribute("data-e2e-answered", "");
       window.__asked.push(dialog.querySelector("p")?.textContent ?? "");
       const cancel = Array.from(dialog.querySelectorAll("button")).find((b) => b.textContent.trim() === "Cancel");
       const submit = dialog.querySelector('button[type="submit"]');
       const field = dialog.querySelector("input");
       // The page draws what it is told in a frame of its own: each step waits for the one before.
       setTimeout(() => {
         if (field) {
           if (typed === null) return press(cancel);
           Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(field, typed);
           field.dispatchEvent(new Event("input", { bubbles: true }));
         } else if (!yes) return press(cancel);
         setTimeout(() => press(submit), 50);
       }, 50);
     };
     window.__answerer = new MutationObserver(answer);
     window.__answerer.observe(document.body, { childList: true, subtree: true });
     answer();`,
    yes,
    typed,
  );
}

export const askedQuestions = (app: RunningApp) => app.session.execute<string[]>("return window.__asked ?? [];");
