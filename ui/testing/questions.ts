// Answers the pages' own questions (components/ask.tsx) in place of a person, and records them.
import { answerQuestionsWith } from "@/components/ask";

type Answer = boolean | string | null;

export function answerQuestions(answer: Answer | ((message: string, kind: "confirm" | "tell" | "type") => Answer)) {
  const asked: string[] = [];
  const told: string[] = [];
  answerQuestionsWith(({ kind, message }) => {
    (kind === "tell" ? told : asked).push(message);
    if (kind === "tell") return true;
    return typeof answer === "function" ? answer(message, kind) : answer;
  });
  return { asked, told, restore: () => answerQuestionsWith(null) };
}
