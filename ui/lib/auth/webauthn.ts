// Converting between the backend's JSON form of a passkey request and the platform's own.
export function fromBase64Url(text: string): Uint8Array<ArrayBuffer> {
  const standard = text.replace(/-/g, "+").replace(/_/g, "/");
  const padded = standard + "=".repeat((4 - (standard.length % 4)) % 4);
  return Uint8Array.from(atob(padded), (c) => c.charCodeAt(0));
}

export function toBase64Url(bytes: ArrayBuffer | ArrayBufferView): string {
  const view = bytes instanceof ArrayBuffer ? new Uint8Array(bytes) : new Uint8Array(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  let text = "";
  for (const b of view) text += String.fromCharCode(b);
  return btoa(text).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
}

type Bytes = string | BufferSource;
const bytes = (value: Bytes) => (typeof value === "string" ? fromBase64Url(value) : value);

export interface RequestOptionsJSON extends Omit<PublicKeyCredentialRequestOptions, "challenge" | "allowCredentials"> {
  challenge: Bytes;
  allowCredentials?: (Omit<PublicKeyCredentialDescriptor, "id"> & { id: Bytes })[];
}

export function toRequestOptions(options: RequestOptionsJSON): PublicKeyCredentialRequestOptions {
  return {
    ...options,
    challenge: bytes(options.challenge),
    allowCredentials: (options.allowCredentials ?? []).map((c) => ({ ...c, id: bytes(c.id) })),
  };
}

interface CredentialLike {
  id: string;
  rawId: ArrayBuffer;
  type: string;
  response: Record<string, unknown>;
  toJSON?: () => unknown;
}

// The credential as the backend reads it: the platform's own JSON form where it has one.
export function credentialToJson(credential: CredentialLike): unknown {
  if (typeof credential.toJSON === "function") return credential.toJSON();
  const r = credential.response as Record<string, ArrayBuffer | null | undefined>;
  const b64 = (v: ArrayBuffer) => toBase64Url(v);
  const response = r.attestationObject
    ? { clientDataJSON: b64(r.clientDataJSON!), attestationObject: b64(r.attestationObject) }
    : {
        clientDataJSON: b64(r.clientDataJSON!),
        authenticatorData: b64(r.authenticatorData!),
        signature: b64(r.signature!),
        userHandle: r.userHandle ? b64(r.userHandle) : null,
      };
  return { id: credential.id, rawId: b64(credential.rawId), type: credential.type, clientExtensionResults: {}, response };
}
