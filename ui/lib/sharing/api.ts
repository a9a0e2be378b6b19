// Requests to the web site's sharing endpoints. Ids and tokens that go into a path are encoded
// here, whatever they came from (a notification, a link, a row).
export const apiText = {
  offline: "Something went wrong. Check your connection.",
  failed: "Something went wrong. Please try again.",
};

export const seg = (value: string) => encodeURIComponent(value);

export type Json = Record<string, unknown>;

export async function readBody(response: Response): Promise<Json> {
  try {
    const body = await response.json();
    return body && typeof body === "object" && !Array.isArray(body) ? body : {};
  } catch {
    return {};
  }
}

export function errorOf(body: Json): string | null {
  return typeof body.error === "string" && body.error !== "" ? body.error : null;
}

// A request with a JSON body when one is given; the answer's body, or an error carrying a text for
// the user.
export async function apiJson<T = Json>(url: string, method = "GET", body?: unknown): Promise<T> {
  let response: Response;
  try {
    response = await fetch(url, {
      method,
      ...(body !== undefined ? { headers: { "Content-Type": "application/json" }, body: JSON.stringify(body) } : {}),
    });
  } catch {
    throw new Error(apiText.offline);
  }
  const answer = await readBody(response);
  if (!response.ok) throw new Error(errorOf(answer) ?? apiText.failed);
  return answer as T;
}

// The same request, answering the status and body instead of throwing: for dialogs whose texts
// differ per request.
export interface Answer {
  ok: boolean;
  status: number;
  body: Json;
}

export async function apiAnswer(url: string, method = "GET", body?: unknown): Promise<Answer | null> {
  try {
    const response = await fetch(url, {
      method,
      ...(body !== undefined ? { headers: { "Content-Type": "application/json" }, body: JSON.stringify(body) } : {}),
    });
    return { ok: response.ok, status: response.status, body: await readBody(response) };
  } catch {
    return null;
  }
}
