// fetch() through the shell's HTTP client: the request leaves from the native side, inside the
// URL scope the window's grant allows (the web site's origin).
import { invoke } from "./core";

interface ResponseHead {
  status: number;
  statusText: string;
  url: string;
  headers: [string, string][];
  rid: number;
}

function toBase64(bytes: Uint8Array): string {
  let text = "";
  for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(text);
}

// The bytes of a body and the type it implies: a form's type carries the boundary its parts are
// split on, which no caller can know, so it must travel with the bytes.
async function bodyOf(body: BodyInit | null | undefined): Promise<{ bytes: Uint8Array; type: string | null } | null> {
  if (body === null || body === undefined) return null;
  const wrapped = new Response(body);
  return { bytes: new Uint8Array(await wrapped.arrayBuffer()), type: wrapped.headers.get("content-type") };
}

function readBlob(blob: Blob): Promise<ArrayBuffer> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(reader.result as ArrayBuffer);
    reader.onerror = () => reject(reader.error);
    reader.readAsArrayBuffer(blob);
  });
}

// A form as multipart bytes. WebKit cannot read a form holding a file back through Response
// ("Unable to read form data blob"), so the parts are written here, each file read on its own.
export async function formBytes(form: FormData): Promise<{ bytes: Uint8Array; type: string }> {
  const boundary = `----VelmorForm${Array.from(crypto.getRandomValues(new Uint8Array(12)), (b) => b.toString(16).padStart(2, "0")).join("")}`;
  const text = new TextEncoder();
  // Quotes and line breaks in names are escaped as forms do, so no part can end early.
  const quoted = (name: string) => name.replace(/\r/g, "%0D").replace(/\n/g, "%0A").replace(/"/g, "%22");
  const parts: Uint8Array[] = [];
  for (const [name, value] of form.entries()) {
    let head = `--${boundary}\r\nContent-Disposition: form-data; name="${quoted(name)}"`;
    if (typeof value === "string") {
      parts.push(text.encode(`${head}\r\n\r\n${value}\r\n`));
      continue;
    }
    head += `; filename="${quoted(value.name)}"\r\nContent-Type: ${value.type || "application/octet-stream"}\r\n\r\n`;
    parts.push(text.encode(head), new Uint8Array(await readBlob(value)), text.encode("\r\n"));
  }
  parts.push(text.encode(`--${boundary}--\r\n`));
  const bytes = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  parts.reduce((at, p) => (bytes.set(p, at), at + p.length), 0);
  return { bytes, type: `multipart/form-data; boundary=${boundary}` };
}

export async function shellFetch(input: string | URL | Request, init?: RequestInit): Promise<Response> {
  const request = input instanceof Request ? input : null;
  const url = request ? request.url : String(input);
  const method = (init?.method ?? request?.method ?? "GET").toUpperCase();
  const headers = new Headers(init?.headers ?? request?.headers);
  let sent: { bytes: Uint8Array; type: string | null } | null;
  if (init?.body instanceof FormData) sent = await formBytes(init.body);
  else sent = init?.body !== undefined ? await bodyOf(init.body) : request ? await bodyOf(await request.blob()) : null;
  const body = sent?.bytes ?? null;
  // A form's own type names the boundary its bytes were written with.
  if (sent?.type && (init?.body instanceof FormData || !headers.has("content-type"))) headers.set("content-type", sent.type);
  const signal = init?.signal ?? request?.signal;
  if (signal?.aborted) throw new DOMException("The request was aborted.", "AbortError");

  const rid = await invoke<number>("plugin:http|fetch", {
    clientConfig: {
      method,
      url,
      headers: Array.from(headers.entries()),
      data: body && body.length > 0 ? toBase64(body) : null,
    },
  });
  const abort = () => void invoke("plugin:http|fetch_cancel", { rid }).catch(() => {});
  signal?.addEventListener("abort", abort, { once: true });
  try {
    const head = await invoke<ResponseHead>("plugin:http|fetch_send", { rid });
    const data = await invoke<ArrayBuffer>("plugin:http|fetch_read_body", { rid: head.rid });
    const empty = head.status === 204 || head.status === 205 || head.status === 304 || method === "HEAD";
    return new Response(empty ? null : data, {
      status: head.status,
      statusText: head.statusText,
      headers: head.headers,
    });
  } finally {
    signal?.removeEventListener("abort", abort);
  }
}
