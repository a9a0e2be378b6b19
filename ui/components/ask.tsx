"use client";
// The pages' own confirmations, notices and typed answers, asked in a dialog of the pages instead
// of the engine's light system window. One question at a time; later ones wait their turn.
import { useRef, useState, useSyncExternalStore } from "react";
import { Dialog } from "@/components/library/Dialog";

export const askText = { ok: "OK", cancel: "Cancel", yes: "Continue", remove: "Remove", delete: "Delete", turnOff: "Turn off" } as const;

interface Question {
  id: number;
  kind: "confirm" | "tell" | "type";
  message: string;
  confirmLabel: string;
  danger: boolean;
  answer: (value: boolean | string | null) => void;
}

let queue: Question[] = [];
let asked = 0;
const listeners = new Set<() => void>();
const changed = () => listeners.forEach((l) => l());

// Page tests answer in place of a person (see testing/questions.ts).
type Answerer = (question: { kind: Question["kind"]; message: string }) => boolean | string | null;
let answerer: Answerer | null = null;
export function answerQuestionsWith(answer: Answerer | null) {
  answerer = answer;
}

function put(question: Omit<Question, "answer" | "id">): Promise<boolean | string | null> {
  if (answerer) return Promise.resolve(answerer({ kind: question.kind, message: question.message }));
  return new Promise((resolve) => {
    queue = [...queue, { ...question, id: ++asked, answer: resolve }];
    changed();
  });
}

function settle(question: Question, value: boolean | string | null) {
  queue = queue.filter((q) => q !== question);
  changed();
  question.answer(value);
}

// Answers true when the user confirms, false when they cancel or close the dialog.
export function ask(message: string, options: { confirmLabel?: string; danger?: boolean } = {}): Promise<boolean> {
  return put({ kind: "confirm", message, confirmLabel: options.confirmLabel ?? askText.yes, danger: options.danger ?? false }).then(Boolean);
}

// A notice the user acknowledges.
export function tell(message: string): Promise<void> {
  return put({ kind: "tell", message, confirmLabel: askText.ok, danger: false }).then(() => undefined);
}

// The text the user typed, or null when they cancelled.
export function askTyped(message: string, options: { confirmLabel?: string; danger?: boolean } = {}): Promise<string | null> {
  return put({ kind: "type", message, confirmLabel: options.confirmLabel ?? askText.ok, danger: options.danger ?? false }).then((v) =>
    typeof v === "string" ? v : null,
  );
}

const subscribe = (l: () => void) => {
  listeners.add(l);
  return () => listeners.delete(l);
};
const first = () => queue[0] ?? null;

function QuestionDialog({ question }: { question: Question }) {
  const [typed, setTyped] = useState("");
  const field = useRef<HTMLInputElement>(null);
  const cancel = () => settle(question, question.kind === "type" ? null : false);
  const accept = () => settle(question, question.kind === "type" ? typed : true);
  const primary = question.danger
    ? "rounded-full bg-red-600 px-4 py-1.5 text-sm font-medium text-white hover:bg-red-700"
    : "rounded-full bg-white px-4 py-1.5 text-sm font-medium text-black hover:bg-white/90";
  return (
    <Dialog label={question.message} onClose={cancel} role="alertdialog" layer="z-[9500]">
      <form
        onSubmit={(e) => {
          e.preventDefault();
          accept();
        }}
      >
        <p className="whitespace-pre-line text-sm text-white">{question.message}</p>
        {question.kind === "type" && (
          <input
            ref={field}
            data-autofocus
            aria-label={question.message}
            value={typed}
            onChange={(e) => setTyped(e.target.value)}
            className="mt-3 w-full rounded-lg border border-white/15 bg-neutral-900 px-3 py-2 text-sm text-white outline-none focus:border-white/40"
          />
        )}
        <div className="mt-5 flex justify-end gap-2">
          {question.kind !== "tell" && (
            <button type="button" onClick={cancel} className="rounded-full px-4 py-1.5 text-sm text-white/80 hover:bg-white/10">
              {askText.cancel}
            </button>
          )}
          <button type="submit" data-autofocus={question.kind === "type" ? undefined : true} className={primary}>
            {question.confirmLabel}
          </button>
        </div>
      </form>
    </Dialog>
  );
}

export function AskHost() {
  const question = useSyncExternalStore(subscribe, first, first);
  if (!question) return null;
  return <QuestionDialog key={question.id} question={question} />;
}

// For tests: forget questions a test left open.
export function resetQuestions() {
  queue = [];
  changed();
}
