// Asks the user before an action runs; the action runs only when the answer is yes.
export { ask } from "@/components/ask";
