// A minimal WebDriver client for WebKitWebDriver: only what our tests use.

export class WebDriverError extends Error {
  constructor(public readonly code: string, message: string) {
    super(`${code}: ${message}`);
  }
}

export class Session {
  constructor(private readonly base: string, public readonly id: string) {}

  private async request<T>(method: string, path: string, body?: unknown): Promise<T> {
    const response = await fetch(`${this.base}/session/${this.id}${path}`, {
      method,
      headers: { "content-type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const json = (await response.json()) as { value: any };
    if (!response.ok) throw new WebDriverError(json.value?.error ?? String(response.status), json.value?.message ?? "");
    return json.value as T;
  }

  title() {
    return this.request<string>("GET", "/title");
  }

  url() {
    return this.request<string>("GET", "/url");
  }

  navigate(url: string) {
    return this.request<null>("POST", "/url", { url });
  }

  windowHandles() {
    return this.request<string[]>("GET", "/window/handles");
  }

  windowRect() {
    return this.request<{ x: number; y: number; width: number; height: number }>("GET", "/window/rect");
  }

  setWindowRect(rect: { width: number; height: number }) {
    return this.request<{ width: number; height: number }>("POST", "/window/rect", rect);
  }

  // A real click on the first element matching `css`: the page sees the user's gesture.
  async click(css: string) {
    const found = await this.request<Record<string, string>>("POST", "/element", { using: "css selector", value: css });
    await this.request<null>("POST", `/element/${Object.values(found)[0]}/click`, {});
  }

  screenshot() {
    return this.request<string>("GET", "/screenshot");
  }

  // The first element matching a CSS selector, as the id that element commands take.
  async findElement(selector: string): Promise<string> {
    const found = await this.request<Record<string, string>>("POST", "/element", { using: "css selector", value: selector });
    return Object.values(found)[0];
  }

  // Typing into an element; for a file input, the text is the paths of the files, one a line.
  sendKeys(elementId: string, text: string) {
    return this.request<null>("POST", `/element/${elementId}/value`, { text });
  }

  execute<T>(script: string, ...args: unknown[]) {
    return this.request<T>("POST", "/execute/sync", { script, args });
  }

  // `script` is the body of an async function; its return value is the result.
  executeAsync<T>(script: string, ...args: unknown[]) {
    const wrapped = `const done = arguments[arguments.length - 1];
      (async (...args) => { ${script} })(...Array.from(arguments).slice(0, -1))
        .then((value) => done({ value }), (error) => done({ thrown: error instanceof Error ? error.message : error }));`;
    return this.request<{ value?: T; thrown?: unknown }>("POST", "/execute/async", { script: wrapped, args }).then(
      (r) => {
        if ("thrown" in r) throw new Error(`page script threw: ${JSON.stringify(r.thrown)}`);
        return r.value as T;
      },
    );
  }

  // The text of the page's open alert or confirmation, or null while none is open.
  alertText() {
    return this.request<string>("GET", "/alert/text").catch((e) => {
      if (e instanceof WebDriverError && e.code === "no such alert") return null;
      throw e;
    });
  }

  acceptAlert() {
    return this.request<null>("POST", "/alert/accept", {});
  }

  close() {
    return fetch(`${this.base}/session/${this.id}`, { method: "DELETE" }).then(() => undefined);
  }
}

export async function newSession(base: string, binary: string, args: string[] = []): Promise<Session> {
  // The driver waits for ever on a program that exited before its first page: a deadline turns
  // that into an error with the driver's log (which holds the program's own message).
  const response = await fetch(`${base}/session`, {
    method: "POST",
    headers: { "content-type": "application/json" },
    body: JSON.stringify({
      capabilities: { alwaysMatch: { "webkitgtk:browserOptions": { binary, args } } },
    }),
    signal: AbortSignal.timeout(60_000),
  }).catch((error: Error) => {
    throw new WebDriverError("session not started", error.name === "TimeoutError" ? "the program showed no page within 60 s" : error.message);
  });
  const json = (await response.json()) as { value: any };
  if (!response.ok) throw new WebDriverError(json.value?.error ?? "session", json.value?.message ?? "");
  return new Session(base, json.value.sessionId);
}
