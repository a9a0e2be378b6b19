// Asks the user before an action runs; the action runs only when the answer is yes.
export function ask(question: string): boolean {
  return window.confirm(question);
}
