// Every fetch of a path under "/api/" goes to the web site, with the signed-in user's bearer
// token, through the shell's HTTP client (inside the shell) or the page's own fetch (outside).
import { getBackendClient, underSessionRules } from "./backend";
import { inNativeShell } from "./shell/core";
import { shellFetch } from "./shell/http";
import { siteOrigin } from "./settings";

let installed = false;

function urlText(input: RequestInfo | URL): string {
  if (typeof input === "string") return input;
  if (input instanceof URL) return input.href;
  return input.url;
}

export function installApiBridge(): void {
  if (installed || typeof window === "undefined") return;
  installed = true;
  const pageFetch = window.fetch.bind(window);
  const send = underSessionRules((url, init) => (inNativeShell() ? shellFetch : pageFetch)(url as string, init));

  window.fetch = async (input: RequestInfo | URL, init?: RequestInit): Promise<Response> => {
    const path = urlText(input);
    if (!path.startsWith("/api/")) return pageFetch(input, init);
    const request = typeof input === "object" && !(input instanceof URL) ? input : null;

    const headers = new Headers(init?.headers ?? request?.headers);
    const { data, error } = await getBackendClient().auth.getSession();
    if (error) throw error;
    const token = data.session?.access_token;
    if (token && !headers.has("Authorization")) headers.set("Authorization", `Bearer ${token}`);

    let body: BodyInit | null | undefined = init?.body;
    if ((body === undefined || body === null) && request) body = request.body ? await request.clone().arrayBuffer() : undefined;
    const method = init?.method ?? request?.method ?? "GET";

    return send(siteOrigin + path, { ...init, method, headers, body });
  };
}

installApiBridge();
