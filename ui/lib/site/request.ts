// One request to the web site. In the pages the path goes through the window's fetch, which the API
// bridge sends to the site with the bearer token; tests pass the site's origin and a token instead.

export interface SiteOptions {
  /** Prefix of every path: "" in the pages (the bridge adds the origin), the site origin elsewhere. */
  baseUrl?: string;
  /** A bearer token sent as is; the pages leave it to the bridge. */
  token?: string;
  /** Defaults to the global fetch, looked up at each call so that the bridge installed later is used. */
  fetch?: typeof fetch;
}

export const UNREACHABLE = "Something went wrong. Check your connection.";
export const FAILED = "Something went wrong. Please try again.";

/** A failed site request: `status` 0 when it could not be sent, else the answer's status. */
export class SiteError extends Error {
  readonly status: number;
  /** The answer's "code", such as "encrypted". */
  readonly code: string | undefined;
  /** The answer's own "error" text, or null when it had none (the page then shows its own text). */
  readonly serverMessage: string | null;

  constructor(status: number, serverMessage: string | null, code?: string, cause?: unknown) {
    super(serverMessage ?? (status === 0 ? UNREACHABLE : FAILED));
    this.name = "SiteError";
    this.status = status;
    this.code = code;
    this.serverMessage = serverMessage;
    if (cause !== undefined) (this as { cause?: unknown }).cause = cause;
  }
}

export function isSiteError(err: unknown, status?: number): err is SiteError {
  return err instanceof SiteError && (status === undefined || err.status === status);
}

export type Body = Record<string, unknown> | unknown[] | FormData | undefined;

export interface Call {
  method?: "GET" | "POST" | "PATCH" | "DELETE";
  body?: Body;
  /** Reads that must bypass the fetch cache. */
  noStore?: boolean;
}

/** Encodes every interpolated value as one path component. */
export function path(strings: TemplateStringsArray, ...values: string[]): string {
  return strings.reduce((out, part, i) => out + part + (i < values.length ? encodeURIComponent(values[i]!) : ""), "");
}

export class SiteTransport {
  constructor(private readonly options: SiteOptions = {}) {}

  async send(url: string, call: Call = {}): Promise<Response> {
    const headers: Record<string, string> = {};
    let body: BodyInit | undefined;
    if (call.body instanceof FormData) body = call.body;
    else if (call.body !== undefined) {
      headers["Content-Type"] = "application/json";
      body = JSON.stringify(call.body);
    }
    if (this.options.token) headers["Authorization"] = `Bearer ${this.options.token}`;
    const send = this.options.fetch ?? globalThis.fetch;
    let response: Response;
    try {
      response = await send(`${this.options.baseUrl ?? ""}${url}`, {
        method: call.method ?? (call.body === undefined ? "GET" : "POST"),
        headers,
        body,
        ...(call.noStore ? { cache: "no-store" as RequestCache } : {}),
      });
    } catch (err) {
      throw new SiteError(0, null, undefined, err);
    }
    if (!response.ok) throw await failure(response);
    return response;
  }

  /** The answer's JSON object; an empty or non-JSON success body counts as {}. */
  async json<T>(url: string, call: Call = {}): Promise<T> {
    const response = await this.send(url, call);
    const text = await response.text();
    if (text === "") return {} as T;
    try {
      return JSON.parse(text) as T;
    } catch {
      return {} as T;
    }
  }

  async done(url: string, call: Call = {}): Promise<void> {
    await this.json<unknown>(url, call);
  }
}

async function failure(response: Response): Promise<SiteError> {
  let text: string | null = null;
  let code: string | undefined;
  try {
    const body = (await response.json()) as { error?: unknown; code?: unknown } | null;
    if (body && typeof body.error === "string" && body.error !== "") text = body.error;
    if (body && typeof body.code === "string") code = body.code;
  } catch {
    // Not JSON: the page shows its own text.
  }
  return new SiteError(response.status, text, code);
}
