// Backend reads answer {data, error} and never throw; loaders turn that into a value or a thrown
// Error, so `useCachedQuery` keeps the failure and callers never mistake one for "no rows".
export interface BackendAnswer<T> {
  data: T | null;
  error: { message: string } | null;
}

// The rows of a list read; an answer without data is an empty list.
export function rowsOf<T>(answer: BackendAnswer<T[]>): T[] {
  if (answer.error) throw new Error(answer.error.message);
  return answer.data ?? [];
}

// The row of an at-most-one-row read, or null when there is none.
export function rowOf<T>(answer: BackendAnswer<T>): T | null {
  if (answer.error) throw new Error(answer.error.message);
  return answer.data ?? null;
}
